// Text helpers shared by every module: the error value, %q quoting, Unicode
// white space and case, the line reader and lexical path joining.
#pragma once

#include <cstddef>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kel::text {

// An error carries one message, ready to print after a caller's prefix.
struct Error {
  std::string message;
};

// No value means success.
using Err = std::optional<Error>;

// A result together with the error that may have cut it short.
template <typename T>
struct Outcome {
  T value{};
  Err err;
};

// The system's description of errnum with its first letter in lower case:
// "no such file or directory".
std::string Reason(int errnum);

// "OP PATH: REASON", the shape of every file-system error.
Error FileError(std::string_view op, std::string_view path, int errnum);

// s in double quotes with backslash escapes for quotes, backslashes and every
// byte or code point that is not printable (the %q of message formats).
std::string Quote(std::string_view s);

// Decodes one UTF-8 code point at the start of s. Invalid or truncated
// sequences, overlong forms and surrogates decode as -1 with a width of 1;
// an empty text as -1 with a width of 0.
struct Rune {
  char32_t value;  // (char32_t)-1 when invalid
  std::size_t width;
};
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// Unicode white space: tab, LF, VT, FF, CR, space, U+0085, U+00A0 and the
// space, line and paragraph separator categories.
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

std::string_view Trim(std::string_view s);
// The pieces of s between runs of white space; none for a blank text.
std::vector<std::string> Fields(std::string_view s);
// The same fields as views into s.
std::vector<std::string_view> FieldViews(std::string_view s);
// The pieces of s at every sep: adjacent separators give empty pieces.
std::vector<std::string> Split(std::string_view s, char sep);
// The same pieces as views into s.
std::vector<std::string_view> SplitViews(std::string_view s, char sep);
std::string JoinWords(const std::vector<std::string>& words, std::string_view sep);

// Lower-casing and case-insensitive equality by Unicode simple case mapping.
// Bytes that are not valid UTF-8 are kept as they are and compare exactly.
std::string Lower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Lexical path normalisation: one slash between elements, "." dropped,
// "x/.." dropped, "/.." is "/", no trailing slash but for "/", "" is ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty pieces with "/" and cleans the result; "" when every
// piece is empty.
std::string JoinPath(const std::vector<std::string_view>& pieces);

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

// The bytes of a text in memory, which must outlive it.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : rest_(text) {}
  std::size_t Read(char* buf, std::size_t n) override;

 private:
  std::string_view rest_;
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
// line end must fit in `limit` bytes, else reading stops with "token too
// long". It asks its source for `chunk` bytes at a time: with a chunk of one
// byte it never reads past a line feed, so whatever follows stays for the
// next reader.
class LineReader {
 public:
  // `name` names the source in read-error messages ("read NAME: reason").
  LineReader(ByteSource& in, std::string name, std::size_t limit = kLineBuffer, std::size_t chunk = kLineBuffer);

  // Points line at the next line, valid until the next call, and returns
  // true; false at the end or on an error.
  bool Next(std::string_view& line);
  // The same, with the line copied.
  bool Next(std::string& line);
  // Why reading stopped early; none at a clean end.
  const Err& Error() const { return err_; }

 private:
  bool fill();

  ByteSource& in_;
  std::string name_;
  std::size_t limit_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string carried_;
  Err err_;
  bool done_ = false;
};

// Appends everything fd yields to out, up to its end; a failed read is
// "read NAME: reason".
Err ReadAll(int fd, std::string_view name, std::string& out);

// The whole of the file at path; "open PATH: reason" or "read PATH: reason".
Outcome<std::string> ReadFile(const std::string& path);

// Opens path for reading and reads it as lines; the open error is returned
// as "open PATH: reason". The callback returns false to stop early.
template <typename F>
Err ForEachLine(const std::string& path, F&& callback);

// Implementation detail of ForEachLine.
struct OpenFile {
  explicit OpenFile(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd = -1;
  int open_errno = 0;
};

template <typename F>
Err ForEachLine(const std::string& path, F&& callback) {
  OpenFile file(path);
  if (file.fd < 0) return FileError("open", path, file.open_errno);
  FdSource source(file.fd);
  LineReader reader(source, path);
  std::string line;
  while (reader.Next(line)) {
    if (!callback(line)) return std::nullopt;
  }
  return reader.Error();
}

}  // namespace kel::text
