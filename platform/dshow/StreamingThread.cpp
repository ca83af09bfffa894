/*
 * Keeps one thread alive to run loops handed over one at a time. Start stores a loop in m_loop and
 * wakes Serve, which takes it out and runs it with m_mutex released. Join waits for m_running to
 * fall and then clears m_busy, so each successful Start needs a Join before the next can succeed.
 */
#include "platform/dshow/StreamingThread.h"

#include <utility>

CStreamingThread::~CStreamingThread() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool CStreamingThread::Start(std::function<void()> loop) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_busy || m_quit) return false;
        // Done before the other members change: if std::thread throws, the object is still free
        // for another Start.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Serve(); });
        m_loop = std::move(loop);
        m_busy = true;
        m_running = true;
    }
    m_wake.notify_all();
    return true;
}

void CStreamingThread::Join() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_busy) return;
    m_finished.wait(hold, [this] { return !m_running; });
    m_busy = false;
}

bool CStreamingThread::Busy() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_busy;
}

void CStreamingThread::Serve() {
    for (;;) {
        std::function<void()> loop;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_wake.wait(hold, [this] { return m_quit || m_loop; });
            // A loop handed over before m_quit was set is still run; the next pass then ends the
            // thread.
            if (!m_loop) return;  // asked to end, with nothing handed over
            loop = std::move(m_loop);
            // A moved-from std::function has an unspecified value, and the wait above tests
            // m_loop.
            m_loop = nullptr;
        }
        loop();
        loop = nullptr;  // what the loop captured goes before the borrower hears it ended
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_running = false;
        }
        m_finished.notify_all();
    }
}
