// Reading files and pipes: descriptors closed when they go out of scope,
// sources of bytes, the line reader, and the errors of the file system.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kel::io {

using error::Err;
using error::Error;
using error::Outcome;

// The system's description of errnum with its first letter in lower case:
// "no such file or directory".
std::string Reason(int errnum);

// "OP PATH: REASON", the shape of every file-system error.
Error FileError(std::string_view op, std::string_view path, int errnum);

// A descriptor that this scope owns, closed when it ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // Opens path read-only; returns the errno of a failed open, else 0.
  int Open(const std::string& path);
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close();

 private:
  int fd_ = -1;
};

// Line buffer size: a line and its line end must fit in it.
constexpr std::size_t kLineBuffer = 64 * 1024;

// A streambuf over a file descriptor that it does not own. With a buffer of
// one byte it never reads past the byte that was asked for, so a reader that
// stops at a line feed leaves the rest of the input to whoever reads next.
class FdBuf : public std::streambuf {
 public:
  FdBuf(int fd, std::size_t buffer_size);

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::vector<char> buffer_;
};

// A streambuf that writes to a file descriptor it does not own. The first
// write that fails is kept, and nothing is written after it, so that a
// result never reaches its reader with a hole in it.
class FdOutBuf : public std::streambuf {
 public:
  FdOutBuf(int fd, std::size_t buffer_size);
  // The errno of the write that failed, 0 while none did.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, std::size_t size);
  bool FlushBuffer();

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// Why writing to out failed once it is flushed: the errno that its
// FdOutBuf kept (EIO for any other streambuf), 0 when it did not fail.
int WriteError(std::ostream& out);

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// stand-in, so that no file or pipe that kel opens later takes its number:
// the null device for input and errors, and for output a descriptor that
// refuses writes, as the closed one did.
void KeepStandardDescriptors();

// Where a LineReader gets its bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into buf; 0 at the end of the input or after a
  // failed read.
  virtual std::size_t Read(char* buf, std::size_t n) = 0;
  // The errno of the read that failed, 0 when none did.
  virtual int ReadError() const { return 0; }
};

// The bytes of a file descriptor that it does not own.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t Read(char* buf, std::size_t n) override;
  int ReadError() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// The bytes of a streambuf, such as the one under a std::istream.
class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::streambuf* in) : in_(in) {}
  std::size_t Read(char* buf, std::size_t n) override;

 private:
  std::streambuf* in_;
};

// Reads lines split at line feeds; one carriage return at a line's end is
// dropped and a last line without a line feed still counts. A line with its
// line end must fit in `limit` bytes, else reading stops with "NAME line N:
// line longer than 64 KiB" (N counted from 1). It asks its source for `chunk`
// bytes at a time: with a chunk of one byte it never reads past a line feed,
// so whatever follows stays for the next reader.
class LineReader {
 public:
  // `name` names the source in messages: "read NAME: reason" and the line
  // that is too long.
  LineReader(ByteSource& in, std::string name, std::size_t limit = kLineBuffer, std::size_t chunk = kLineBuffer);
  // A reader of the file at path, whose messages name a line as compilers
  // do: "PATH:N: line longer than 64 KiB".
  static LineReader OfFile(ByteSource& in, std::string path);

  // Points line at the next line, valid until the next call, and returns
  // true; false at the end or on an error.
  bool Next(std::string_view& line);
  // The same, with the line copied.
  bool Next(std::string& line);
  // Why reading stopped early; none at a clean end.
  const Err& Error() const { return err_; }

 private:
  LineReader(ByteSource& in, std::string name, bool file, std::size_t limit, std::size_t chunk);
  bool Fill();
  // "NAME line N" or "PATH:N", for the line after the last one read.
  std::string NextLinePlace() const;

  ByteSource& in_;
  std::string name_;
  bool file_;
  std::size_t limit_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t lines_ = 0;
  std::string carried_;
  Err err_;
  bool done_ = false;
};

// Appends everything fd yields to out, up to its end; a failed read is
// "read NAME: reason".
Err ReadAll(int fd, std::string_view name, std::string& out);

// Opens path for reading and reads it as lines; the open error is returned
// as "open PATH: reason". The callback returns false to stop early.
template <typename F>
Err ForEachLine(const std::string& path, F&& callback);

template <typename F>
Err ForEachLine(const std::string& path, F&& callback) {
  Fd file;
  if (int failed = file.Open(path)) return FileError("open", path, failed);
  FdSource source(file.Get());
  LineReader reader = LineReader::OfFile(source, path);
  std::string line;
  while (reader.Next(line)) {
    if (!callback(line)) return std::nullopt;
  }
  return reader.Error();
}

}  // namespace kel::io
