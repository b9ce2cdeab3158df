// The owners of a descriptor and of a libmodbus context close what they own, once, and
// nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "wire/ModbusContext.h"
#include "wire/UniqueFd.h"

namespace {

// F_GETFD fails with EBADF only for a descriptor that is not open, so any other result counts as
// open.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

struct Pair {
    int fd[2] = {-1, -1};
    // A connected pair of Unix stream sockets gives two real descriptors whose closing the test
    // can observe.
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
};

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoesOrIsReset) {
    Pair p;
    {
        wire::UniqueFd owner(p.fd[0]);
        EXPECT_TRUE(owner);
        EXPECT_TRUE(isOpen(p.fd[0]));
    }
    EXPECT_FALSE(isOpen(p.fd[0]));
    wire::UniqueFd other(p.fd[1]);
    other.reset();
    EXPECT_FALSE(isOpen(p.fd[1]));
    EXPECT_FALSE(other);
}

TEST(UniqueFd, AMoveHandsTheDescriptorOn) {
    Pair p;
    wire::UniqueFd first(p.fd[0]);
    wire::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), p.fd[0]);
    // first is empty after the move above, so it can take p.fd[1] and pass it on to second.
    first = wire::UniqueFd(p.fd[1]);
    second = std::move(first);  // the descriptor it held before is closed
    EXPECT_FALSE(isOpen(p.fd[0]));
    EXPECT_TRUE(isOpen(p.fd[1]));
    EXPECT_EQ(second.get(), p.fd[1]);
}

TEST(ModbusContext, ClosesTheDescriptorItHoldsAndNoneItWasLent) {
    Pair held, lent;
    // The peers stay owned until the end; only the ends given to the contexts are watched.
    const wire::UniqueFd heldPeer(held.fd[1]), lentPeer(lent.fd[1]);
    wire::UniqueFd lentOwner(lent.fd[0]);
    {
        wire::ModbusContext ctx(modbus_new_tcp("127.0.0.1", 502));
        ASSERT_TRUE(ctx);
        // As the context's socket, held.fd[0] is closed along with ctx.
        modbus_set_socket(ctx.get(), held.fd[0]);
    }
    EXPECT_FALSE(isOpen(held.fd[0]));
    try {
        wire::ModbusContext ctx(modbus_new_tcp("127.0.0.1", 502));
        ASSERT_TRUE(ctx);
        // The loan must give lent.fd[0] back during unwinding, before ctx is destroyed, or ctx
        // would close it.
        wire::SocketLoan loan(ctx.get(), lent.fd[0]);
        EXPECT_EQ(modbus_get_socket(ctx.get()), lent.fd[0]);
        throw std::runtime_error("a throw while it is lent");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(isOpen(lent.fd[0])) << "given back before the context went";
}

}  // namespace
