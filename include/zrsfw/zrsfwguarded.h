// Data that only its lock reaches. ZrSfwGuarded<T, Mutex> keeps a T and the
// mutex that guards it; the T is reached through a Locked view, which holds
// the lock while it lives, or, in a helper whose caller holds a view, through
// held(), which a debug build checks:
//
//   ZrSfwGuarded<QStringList, ACE_Thread_Mutex> s_names;
//   ...
//   ZrSfwGuarded<QStringList, ACE_Thread_Mutex>::Locked names = s_names.lock();
//   if (!names.locked())
//       return -1;            // an ACE mutex may fail to lock
//   names->append(name);
//
// Mutex is std::mutex (lock/unlock) or an ACE mutex (acquire/release, -1 on
// failure); a recursive one may be locked again by the thread holding it, a
// view nested in a view. Without NDEBUG the guard records which thread
// holds it, and held() and assertHeld() abort when it is not the calling
// thread: a helper documented as "the caller holds the lock" says so in
// code. With NDEBUG they cost nothing.
#ifndef ZRSFW_ZRSFWGUARDED_H
#define ZRSFW_ZRSFWGUARDED_H

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <thread>
#include <utility>

namespace zrsfw_guarded_detail {

// Locks `m`: true when it is locked. Called with 0, so that the first form
// that fits wins: an ACE mutex whose lock() is a POSIX mutex
// (ACE_Thread_Mutex, and ACE_Recursive_Thread_Mutex on a platform with
// recursive POSIX mutexes) is locked through that handle, as its acquire
// does, but without the out-of-line calls of ACE's OS layer around
// pthread_mutex_lock (on failure errno is the error and the lock not taken,
// as there); another ACE mutex through acquire (-1 on failure); std::mutex
// and its kind through lock.
template <class M>
auto acquire(M& m, int) -> decltype(m.acquire(), static_cast<pthread_mutex_t&>(m.lock()), bool())
{
    const int error = pthread_mutex_lock(&m.lock());
    if (error != 0)
        errno = error;
    return error == 0;
}
template <class M>
auto acquire(M& m, long) -> decltype(m.acquire(), bool())
{
    return m.acquire() != -1;
}
template <class M>
bool acquire(M& m, ...)
{
    m.lock();
    return true;
}
// Unlocks `m`, in the form acquire took.
template <class M>
auto release(M& m, int) -> decltype(m.release(), static_cast<pthread_mutex_t&>(m.lock()), void())
{
    pthread_mutex_unlock(&m.lock());
}
template <class M>
auto release(M& m, long) -> decltype(m.release(), void())
{
    m.release();
}
template <class M>
void release(M& m, ...)
{
    m.unlock();
}

}  // namespace zrsfw_guarded_detail

template <class T, class Mutex>
class ZrSfwGuarded {
public:
    template <class... Args>
    explicit ZrSfwGuarded(Args&&... args) : m_data(std::forward<Args>(args)...)
    {
    }
    ZrSfwGuarded(const ZrSfwGuarded&) = delete;
    ZrSfwGuarded& operator=(const ZrSfwGuarded&) = delete;

    // The data with the lock held, from lock() until the view ends. Reaching
    // the data through a view that could not lock aborts a debug build.
    class Locked {
    public:
        explicit Locked(ZrSfwGuarded& guarded) : m_guarded(&guarded), m_locked(guarded.enter()) {}
        Locked(Locked&& other) noexcept : m_guarded(other.m_guarded), m_locked(other.m_locked)
        {
            other.m_locked = false;
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        Locked& operator=(Locked&&) = delete;
        ~Locked()
        {
            if (m_locked)
                m_guarded->leave();
        }

        // False when the mutex could not be locked: the data is out of reach.
        bool locked() const { return m_locked; }
        T* operator->() const
        {
            assert(m_locked);
            return &m_guarded->m_data;
        }
        T& operator*() const
        {
            assert(m_locked);
            return m_guarded->m_data;
        }

    private:
        ZrSfwGuarded* m_guarded;
        bool m_locked;
    };

    // Locks and hands out the view; check locked() before use.
    Locked lock() { return Locked(*this); }

    // The data, for a helper whose caller holds a view on this thread. A
    // debug build aborts when the calling thread holds none.
    T& held()
    {
        assertHeld();
        return m_data;
    }
    // Aborts a debug build unless the calling thread holds a view.
    void assertHeld() const
    {
#ifndef NDEBUG
        assert(m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
               "the caller must hold the lock of this data");
#endif
    }

private:
    bool enter()
    {
        if (!zrsfw_guarded_detail::acquire(m_mutex, 0))
            return false;
#ifndef NDEBUG
        // Only the holder changes these, under the lock.
        ++m_depth;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
        return true;
    }
    void leave()
    {
#ifndef NDEBUG
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
        zrsfw_guarded_detail::release(m_mutex, 0);
    }

    Mutex m_mutex;
    T m_data;  // guarded by m_mutex
#ifndef NDEBUG
    std::atomic<std::thread::id> m_owner{};  // the thread holding m_mutex, if any
    int m_depth = 0;                         // views the holder holds (recursive mutexes)
#endif
};

#endif
