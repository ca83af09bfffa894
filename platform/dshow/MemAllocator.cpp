/*
 * Lends a fixed set of equal buffers as samples and takes each back when its last reference goes.
 * SetProperties only records the sizes, Commit allocates, and GetBuffer moves a sample from the
 * free list to the borrower, waiting when the list is empty. Releasing the sample leads through
 * ReturnSample back to that list and wakes the waiters. One mutex guards the sizes, the committed
 * flag, the free list and the count of lent samples. Each lent sample holds a reference on the
 * allocator's owner.
 */
#include "platform/dshow/MemAllocator.h"

#include <new>

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : m_allocator(allocator), m_buffer(buffer), m_size(size) {}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return ++m_cRef; }

ULONG CMediaSample::Release() {
    // The count is kept in a local because ReturnSample may destroy this sample, after which no
    // member may be read.
    const ULONG count = --m_cRef;
    if (count == 0) m_allocator->ReturnSample(this);
    return count;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_actual.load(); }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    // The full capacity is allowed: with 4096 bytes, 4096 is accepted and 4097 refused, leaving
    // the earlier length in place.
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

CMemAllocator::CMemAllocator(IUnknown* outer, HRESULT* phr) : CUnknown("CMemAllocator", outer) {
    if (phr != nullptr) *phr = S_OK;
}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Decommit alone is not enough to change the sizes: lent samples still point into the buffers,
    // so every one must be back first.
    if (m_committed || m_outstanding != 0) return VFW_E_WRONG_STATE;
    // Asking again for the same count and size keeps the buffers, and the next Commit reuses them.
    if (request->cBuffers != m_count || request->cbBuffer != m_size) FreeBuffers();
    m_count = request->cBuffers;
    m_size = request->cbBuffer;
    *actual = ALLOCATOR_PROPERTIES{m_count, m_size, 1, 0};
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* actual) {
    if (actual == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_mutex);
    *actual = ALLOCATOR_PROPERTIES{m_count, m_size, 1, 0};
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_count == 0 || m_size == 0) return VFW_E_SIZENOTSET;
    // Buffers survive Decommit, so a repeated Commit allocates nothing. After a failed allocation
    // the list is empty again and the next Commit retries.
    if (m_samples.empty()) {
        const HRESULT hr = AllocateBuffers();
        if (FAILED(hr)) return hr;
    }
    m_committed = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_committed = false;
    }
    // All waiters are woken, since each GetBuffer call has to see the cleared flag and give up.
    m_returned.notify_all();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample) {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    CMediaSample* lent = nullptr;
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // With 2 buffers, a third call sleeps here until a sample returns or the allocator is
        // decommitted.
        m_returned.wait(hold, [this] { return !m_committed || !m_free.empty(); });
        // Checked before the free list is used, so a decommitted allocator lends nothing even when
        // samples are free.
        if (!m_committed) return VFW_E_NOT_COMMITTED;
        lent = m_free.back();
        m_free.pop_back();
        ++m_outstanding;
        lent->m_actual = 0;
        // The count is set directly, as a sample on the free list has none; this one reference
        // belongs to the caller.
        lent->m_cRef = 1;
    }
    // The sample keeps us alive until it comes back.
    GetOwner()->AddRef();
    *sample = lent;
    return S_OK;
}

void CMemAllocator::ReturnSample(CMediaSample* sample) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_free.push_back(sample);
        --m_outstanding;
    }
    // This must come before the release below, while the sample's reference still keeps the
    // condition variable alive.
    m_returned.notify_all();
    // May delete this allocator, and with it the sample: nothing may follow.
    GetOwner()->Release();
}

HRESULT CMemAllocator::AllocateBuffers() {
    try {
        m_buffers.reserve(static_cast<std::size_t>(m_count));
        m_samples.reserve(static_cast<std::size_t>(m_count));
        m_free.reserve(static_cast<std::size_t>(m_count));
        // With the room reserved, only the two allocations below can fail.
        for (LONG i = 0; i < m_count; ++i) {
            std::unique_ptr<BYTE[]> buffer(new BYTE[static_cast<std::size_t>(m_size)]);
            auto sample = std::make_unique<CMediaSample>(this, buffer.get(), m_size);
            m_buffers.push_back(std::move(buffer));
            m_free.push_back(sample.get());
            m_samples.push_back(std::move(sample));
        }
    } catch (const std::bad_alloc&) {
        FreeBuffers();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Called with the mutex held and no samples lent. The free list holds plain pointers into
// m_samples, and the samples point into m_buffers, so users go before what they use.
void CMemAllocator::FreeBuffers() {
    m_free.clear();
    m_samples.clear();
    m_buffers.clear();
}
