// The executor under each connection's strand in zrsfwweb's server: work
// that may run at once (dispatch) runs on the calling thread, whichever it
// is; work that must not (post, and a strand's next turn) is queued on the
// server's io_context. So the Qt thread, giving an idle connection a
// message, writes it itself, and the server's thread is not woken before
// the write; the strand still runs one handler of its connection at a time.
#ifndef ZRWEBEXECUTOR_H
#define ZRWEBEXECUTOR_H

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>

#include <utility>

namespace zrweb {

class CallerExecutor {
public:
    explicit CallerExecutor(boost::asio::io_context& io, bool never = false) noexcept : m_io(&io), m_never(never) {}

    boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return *m_io; }
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept
    {
        using boost::asio::execution::blocking;
        using boost::asio::execution::blocking_t;
        return m_never ? blocking_t(blocking.never) : blocking_t(blocking.possibly);
    }
    CallerExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept
    {
        return CallerExecutor(*m_io, true);
    }
    CallerExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept
    {
        return CallerExecutor(*m_io, false);
    }

    template <class Function>
    void execute(Function&& function) const
    {
        namespace execution = boost::asio::execution;
        if (m_never)
            execution::execute(boost::asio::require(m_io->get_executor(), execution::blocking.never),
                               std::forward<Function>(function));
        else
            std::forward<Function>(function)();
    }

    bool operator==(const CallerExecutor& other) const noexcept
    {
        return m_io == other.m_io && m_never == other.m_never;
    }
    bool operator!=(const CallerExecutor& other) const noexcept { return !(*this == other); }

private:
    boost::asio::io_context* m_io;
    bool m_never;  // blocking.never: queued on the io_context
};

}  // namespace zrweb

#endif
