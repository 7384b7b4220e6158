// Reads and writes through descriptors: at a place in a file, and whole writes that the system takes in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files/descriptor.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace files = platform::files;

TEST(PositionedIo, WritesAndReadsLandAtTheirPlaceWhateverCameBefore) {
    const test_support::TempDir dir;
    const int fd = files::open_new_private_file(dir / "spool", files::NewFileAccess::read_write);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::write_at(fd, "0123456789", 10, 0), 10);
    EXPECT_EQ(files::write_at(fd, "ab", 2, 4), 2);
    EXPECT_EQ(files::write_at(fd, "end", 3, 12), 3);  // past the end: the gap reads as zero bytes

    std::string read(20, '.');
    EXPECT_EQ(files::read_at(fd, read.data(), 4, 8), 4);
    EXPECT_EQ(read.substr(0, 4), std::string("89\0\0", 4));
    EXPECT_EQ(files::read_at(fd, read.data(), read.size(), 2), 13);  // short only where the file ends
    EXPECT_EQ(read.substr(0, 13), std::string("23ab6789\0\0end", 13));
    EXPECT_EQ(files::read_at(fd, read.data(), read.size(), 15), 0);
    EXPECT_EQ(files::write_all_at(fd, "tail", 15), 0);
    EXPECT_EQ(files::close_file(fd), 0);
    EXPECT_EQ(test_support::read_file(dir / "spool"), std::string("0123ab6789\0\0endtail", 19));
}

std::atomic<int> interruptions{0};

// A small pipe that a slow reader empties makes the writer wait again and again, and a signal that finds it
// waiting ends that call early: with part of the bytes written, or with EINTR before any.
TEST(WriteAll, EveryByteGoesOnceAndInOrderThroughWritesCutShortBySignals) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) { ++interruptions; };  // no SA_RESTART: the write returns
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &before), 0);

    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    std::atomic<bool> written{false};
    int result = -2;
    std::thread writer([&] {
        result = files::write_all(ends[1], data);
        ::close(ends[1]);
        written = true;
    });
    std::thread interrupter([&] {
        while (!written) {
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string received;
    char piece[1000];
    for (std::ptrdiff_t count; (count = ::read(ends[0], piece, sizeof piece)) != 0;) {
        if (count > 0) received.append(piece, static_cast<std::size_t>(count));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    interrupter.join();
    writer.join();
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_GT(interruptions, 0);
    EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
}

}  // namespace
