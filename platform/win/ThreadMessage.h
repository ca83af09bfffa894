// A thread's last diagnostic message, kept in fixed storage. Nothing needs
// destroying when the thread ends, so a module whose code set a message can still
// be unloaded (the loader keeps a library mapped while thread-exit destructors of
// its thread_local objects are pending). A longer message is cut, marked with "...".
#pragma once

#include <cstring>
#include <string>

class ThreadMessage {
public:
    static constexpr std::size_t Capacity = 2048;

    void clear() { m_text[0] = '\0'; }
    bool empty() const { return m_text[0] == '\0'; }
    const char* c_str() const { return m_text; }

    ThreadMessage& operator=(const std::string& text) { return assign(text.data(), text.size()); }
    ThreadMessage& operator=(const char* text) {
        return assign(text, text != nullptr ? std::strlen(text) : 0);
    }

private:
    ThreadMessage& assign(const char* text, std::size_t length) {
        if (length < Capacity) {
            std::memcpy(m_text, text, length);
            m_text[length] = '\0';
        } else {
            std::memcpy(m_text, text, Capacity - 4);
            std::memcpy(m_text + Capacity - 4, "...", 4);
        }
        return *this;
    }

    char m_text[Capacity] = {};
};
