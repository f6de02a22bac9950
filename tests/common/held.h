#pragma once

// A window a test made and owns until the window deletes itself (the main window does in
// CloseAndExit): held through a QPointer, so the owner never deletes it twice.

#include <QPointer>

namespace testheld {

template <typename W> class Held {
public:
    Held() = default;
    explicit Held(W *window) : m_window(window) {}
    ~Held() { delete m_window.data(); }
    Held(Held &&other) noexcept : m_window(other.m_window) { other.m_window.clear(); }
    Held &operator=(Held &&other) noexcept
    {
        if (this != &other) {
            delete m_window.data();
            m_window = other.m_window;
            other.m_window.clear();
        }
        return *this;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    W *get() const { return m_window.data(); }
    W *operator->() const { return m_window.data(); }
    W &operator*() const { return *m_window; }
    explicit operator bool() const { return !m_window.isNull(); }

private:
    QPointer<W> m_window;
};

} // namespace testheld
