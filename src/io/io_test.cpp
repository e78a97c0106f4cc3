/*
 * Tests the line reader, the descriptor stream buffers, ForEachLine and the error helpers against
 * in-memory text, a pipe and files in a temporary directory. ReadLines reads each input once whole
 * and again in chunks of 1, 2 and 7 bytes, and checks that the chunk size changes neither the
 * lines nor whether an error came. Every table case therefore also checks lines and line ends that
 * are split across refills. The file tests go through real descriptors, so their messages carry
 * the system's own reasons.
 */
#include "io/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "text/text.h"

#include "temp_dir.h"
#include "text_source.h"

namespace kel::io {
namespace {

using text::Quote;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

// What one reading yields: the lines delivered before the reader stopped, and the error it stopped
// on, if any.
struct Read {
  Lines lines;
  Err err;
};

// Names the source "input", so every error here reads "input line N: ...". After the loop, a
// further Next must still return false.
Read ReadLinesInChunks(const std::string& input, std::size_t limit, std::size_t chunk) {
  testing::TextSource source(input);
  LineReader reader(source, "input", limit, chunk);
  Read r;
  std::string line;
  while (reader.Next(line)) r.lines.push_back(line);
  r.err = reader.Error();
  EXPECT_FALSE(reader.Next(line)) << "a reader that stopped stays stopped";
  return r;
}

// Reads input whole and in small chunks, whose lines span refills: both
// must see the same lines and the same error.
Read ReadLines(const std::string& input, std::size_t limit = kLineBuffer) {
  // The reading with a full-size chunk is the reference that the small chunks are compared with.
  Read whole = ReadLinesInChunks(input, limit, kLineBuffer);
  // With a chunk of 1, a "\r\n" arrives in two reads, so dropping the carriage return must work
  // across refills.
  for (std::size_t chunk : {1, 2, 7}) {
    Read part = ReadLinesInChunks(input, limit, chunk);
    EXPECT_EQ(part.lines, whole.lines) << "chunk " << chunk;
    // Only whether an error came is compared, not its message.
    EXPECT_EQ(part.err.has_value(), whole.err.has_value()) << "chunk " << chunk;
  }
  return whole;
}

TEST(LineReader, SplitsAtLineFeeds) {
  struct Case {
    std::string in;
    Lines out;
  };
  // One carriage return is dropped only right before a line feed or at the very end: "a\rb\n"
  // keeps its inner one, "a\r\r\n" keeps one of two, and "a\n\r" gives an empty second line. The
  // last case uses the s suffix so the string keeps its embedded zero byte.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\r", {"a", "b"}},
      {"a\n\r", {"a", ""}},
      {"x\0y\n"s, {"x\0y"s}},
  };
  for (const Case& c : cases) {
    Read r = ReadLines(c.in);
    EXPECT_EQ(r.lines, c.out) << Quote(c.in);
    EXPECT_FALSE(r.err) << Quote(c.in);
  }
}

TEST(LineReader, LineAndLineEndMustFitTheLimit) {
  struct Case {
    std::string in;
    bool fits;
  };
  // With a limit of 4, the line's bytes, including a carriage return that is dropped, plus one
  // byte for the line feed must fit, even on a last line without one. "abc" (3+1) fits, while
  // "abcd" (4+1) and "abc\r" (4+1) do not.
  const Case cases[] = {
      {"abc\n", true},  {"abcd\n", false},  {"abc", true},    {"abcd", false},
      {"ab\r\n", true}, {"abc\r\n", false}, {"abc\r", false},
  };
  for (const Case& c : cases) {
    Read r = ReadLines(c.in, 4);
    if (c.fits) {
      EXPECT_FALSE(r.err) << Quote(c.in);
      EXPECT_EQ(r.lines.size(), 1u) << Quote(c.in);
    } else {
      ASSERT_TRUE(r.err) << Quote(c.in);
      // No line is delivered, because reading stops at the first line that does not fit.
      EXPECT_EQ(r.err->message, "input line 1: line longer than 4 bytes");
      EXPECT_TRUE(r.lines.empty()) << Quote(c.in);
    }
  }
}

TEST(LineReader, DefaultLimitIs64KiB) {
  // 65535 bytes plus a line feed make exactly 65536, the default limit; 65536 bytes leave no room
  // for the line end.
  const std::string fits(65535, 'a'), too_long(65536, 'a');
  EXPECT_EQ(ReadLines(fits + "\n").lines, Lines{fits});
  EXPECT_EQ(ReadLines(fits).lines, Lines{fits});
  EXPECT_FALSE(ReadLines(fits + "\n").err);
  EXPECT_TRUE(ReadLines(too_long + "\n").err);
  EXPECT_TRUE(ReadLines(too_long).err);

  // Reading stops at the long second line: "before" is delivered and "after" never is. The error
  // counts lines from 1.
  Read r = ReadLines("before\n" + too_long + "\nafter\n");
  EXPECT_EQ(r.lines, Lines{"before"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->message, "input line 2: line longer than 64 KiB");
  // The limit is written in the largest whole unit: 4 bytes above, 64 KiB at 65536, and 1 MiB at
  // 1048576.
  EXPECT_EQ(ReadLines(std::string(1024 * 1024, 'a'), 1024 * 1024).err->message, "input line 1: line longer than 1 MiB");
}

TEST(LineReader, CallerMayRaiseTheLimit) {
  // 100000 bytes are over the default limit but under the 1 MiB that is passed.
  const std::string line(100000, 'a');
  Read r = ReadLines(line + "\n", 1024 * 1024);
  EXPECT_EQ(r.lines, Lines{line});
  EXPECT_FALSE(r.err);
}

// A temporary directory, removed with what a test put in it.
class TempDir : public ::testing::Test {
 protected:
  // The directory and everything a test puts in it are removed when tmp_ goes away.
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("text"));
    dir_ = tmp_.Path();
  }
  kel::testing::ScopedTempDir tmp_;
  std::string dir_;
};

using FdBufTest = TempDir;

TEST_F(FdBufTest, ReadErrorNamesTheSource) {
  // Opening a directory read-only succeeds; it is the first read that fails, with EISDIR.
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdSource source(fd);
  LineReader reader(source, dir_);
  std::string line;
  // The first read fails, so no line comes, and the reason is kept for Error().
  EXPECT_FALSE(reader.Next(line));
  ::close(fd);
  ASSERT_TRUE(reader.Error());
  EXPECT_EQ(reader.Error()->message, "read " + dir_ + ": is a directory");
}

TEST_F(FdBufTest, OneByteBufferLeavesTheRestUnread) {
  // The whole input is written, and the write end is closed so that reads reach an end instead of
  // waiting.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "yes\nsecond answer\nrest";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);

  // As kel reads the answer to its prompt: through the one-byte buffer
  // under its standard input stream, a byte at a time.
  FdBuf buf(fds[0], 1);
  // Both layers take one byte at a time, so neither reads past the first line feed.
  StreamSource source(&buf);
  LineReader reader(source, "stdin", kLineBuffer, 1);
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "yes");

  char rest[64];
  // A direct read on the same descriptor gets exactly the bytes after "yes\n", which shows that
  // nothing beyond them was buffered.
  ssize_t n = ::read(fds[0], rest, sizeof rest);
  ::close(fds[0]);
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(rest, static_cast<std::size_t>(n)), "second answer\nrest");
}

using ForEachLineTest = TempDir;

TEST_F(ForEachLineTest, ReadsEveryLineUntilTheCallbackStops) {
  // "one" loses its carriage return. The callback returns false for "stop", which ends ForEachLine
  // without an error, so "never" is not seen.
  const std::string path = tmp_.Write("config", "one\r\ntwo\nstop\nnever");
  Lines seen;
  Err err = ForEachLine(path, [&](const std::string& line) {
    seen.push_back(line);
    return line != "stop";
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, (Lines{"one", "two", "stop"}));
}

TEST_F(ForEachLineTest, OpenAndReadErrorsNameThePath) {
  const auto never = [](const std::string&) {
    ADD_FAILURE() << "no line expected";
    return true;
  };
  // A missing file fails at the open, while a directory opens and fails at the read, so the two
  // messages differ in their first word.
  const std::string missing = dir_ + "/missing";
  Err err = ForEachLine(missing, never);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "open " + missing + ": no such file or directory");

  err = ForEachLine(dir_, never);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "read " + dir_ + ": is a directory");
}

TEST_F(ForEachLineTest, LineTooLongIsNamedByPathAndLine) {
  const std::string path = tmp_.Write("config", "one\r\n\ntwo\n" + std::string(65536, 'x') + "\nafter\n");
  Lines seen;
  Err err = ForEachLine(path, [&](const std::string& line) {
    seen.push_back(line);
    return true;
  });
  EXPECT_EQ(seen, (Lines{"one", "", "two"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, path + ":4: line longer than 64 KiB");
}

TEST(Reason, SystemMessageInLowerCase) {
  // Reason turns the system's description to a lower-case first letter, and FileError prefixes the
  // operation and the path.
  EXPECT_EQ(Reason(ENOENT), "no such file or directory");
  EXPECT_EQ(Reason(EACCES), "permission denied");
  EXPECT_EQ(FileError("open", "/x/allowlist.yaml", ENOENT).message,
            "open /x/allowlist.yaml: no such file or directory");
  EXPECT_EQ(FileError("rename", "/x/.allowlist-1", EXDEV).message, "rename /x/.allowlist-1: invalid cross-device link");
}

}  // namespace
}  // namespace kel::io
