// A simple memory allocator: a fixed number of equal buffers, lent out as media
// samples and returned when the borrower releases them.
//
// Thread-safe: GetBuffer is called on the streaming thread, Commit and Decommit
// on the graph thread. A lent sample keeps the allocator alive.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

class CMemAllocator;

// One buffer of a CMemAllocator. Its reference count is its own; when it falls
// to 0 the sample goes back to the allocator's free list.
class CMediaSample final : public IMediaSample {
public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override { return m_size; }
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;

    CMemAllocator* Allocator() const { return m_allocator; }

private:
    friend class CMemAllocator;
    CMemAllocator* const m_allocator;
    BYTE* const m_buffer;
    const LONG m_size;
    std::atomic<LONG> m_actual{0};
    std::atomic<ULONG> m_cRef{0};
};

class CMemAllocator final : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(IUnknown* outer, HRESULT* phr);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // A prefix or an alignment above 1 is not offered: actual reports 0 and 1.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* actual) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample) override;

private:
    friend class CMediaSample;
    // A sample whose last reference went: back to the free list.
    void ReturnSample(CMediaSample* sample);
    HRESULT AllocateBuffers();
    void FreeBuffers();

    std::mutex m_mutex;
    std::condition_variable m_returned;
    LONG m_count = 0;
    LONG m_size = 0;
    bool m_committed = false;
    LONG m_outstanding = 0;
    std::vector<std::unique_ptr<BYTE[]>> m_buffers;
    std::vector<std::unique_ptr<CMediaSample>> m_samples;
    std::vector<CMediaSample*> m_free;
};
