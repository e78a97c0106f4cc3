// The record format shared by the fake tools and the test world: the fakes
// log each call as one record and match their rules' arguments as records.
// A record is the word count, a space, and each word as LENGTH ":" BYTES,
// ending with a line feed, so any bytes survive.
#pragma once

#include <string>
#include <vector>

namespace kel::testing {

// In a fake tool's rule, stands for any one word (a path kel makes up).
inline constexpr const char* kAnyWord = "\x01any";

inline std::string Record(const std::vector<std::string>& words) {
  std::string r = std::to_string(words.size()) + " ";
  for (const auto& w : words) r += std::to_string(w.size()) + ":" + w;
  return r + "\n";
}

// The records of a log, in order; a record cut short ends the list.
inline std::vector<std::vector<std::string>> ParseRecords(const std::string& log) {
  std::vector<std::vector<std::string>> records;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t space = log.find(' ', at);
    if (space == std::string::npos) break;
    const std::size_t count = std::stoul(log.substr(at, space - at));
    at = space + 1;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t colon = log.find(':', at);
      if (colon == std::string::npos) return records;
      const std::size_t len = std::stoul(log.substr(at, colon - at));
      words.push_back(log.substr(colon + 1, len));
      at = colon + 1 + len;
    }
    ++at;  // the record's line feed
    records.push_back(std::move(words));
  }
  return records;
}

}  // namespace kel::testing
