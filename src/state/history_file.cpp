/*
 * Turns the recalled lines into text and back, and keeps that text in the data folder. Reading
 * drops what cannot be used and cuts the rest to the limits. Appending masks the key, then reads,
 * extends and replaces the whole file, all under one state lock: releasing it between the read and
 * the write would lose a line added by another copy.
 */
#include "state/history_file.h"

#include <nlohmann/json.hpp>

#include "state/config.h"
#include "state/redact.h"
#include "state/state_lock.h"
#include "text/utf8.h"

namespace {

std::string historyPath(const std::string& dataDir) { return dataPath(dataDir, historyFile); }

// Drops the oldest lines until both limits hold.
void cutToLimits(std::vector<std::string>& lines) {
  size_t keep = 0, bytes = 0;
  // Walks from the newest line and stops at the first that would pass the byte limit, so what is
  // kept is an unbroken run, even if a shorter, older line would still fit.
  for (auto it = lines.rbegin(); it != lines.rend() && keep < historyMaxLines; ++it) {
    if (bytes + it->size() > historyMaxBytes) break;
    bytes += it->size();
    ++keep;
  }
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

std::vector<std::string> parseHistory(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    // A last line without a line end is still read; the empty rest then ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const nlohmann::json j = nlohmann::json::parse(raw, nullptr, false);
    if (!j.is_string()) continue;
    std::string line = j.get<std::string>();
    if (line.empty() || line.size() > historyMaxLineBytes) continue;
    lines.push_back(std::move(line));
  }
  cutToLimits(lines);
  return lines;
}

std::string historyText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    // The JSON escapes turn a line break inside a sent line into \n, so each record stays on one
    // line of the file.
    out += nlohmann::json(utf8::validUTF8(line)).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

std::vector<std::string> withLine(std::vector<std::string> lines, std::string line) {
  if (line.empty() || line.size() > historyMaxLineBytes) return lines;
  // Only the newest line is compared: a, b, a keeps all three.
  if (!lines.empty() && lines.back() == line) return lines;
  lines.push_back(std::move(line));
  cutToLimits(lines);
  return lines;
}

std::string historyLine(std::string_view line, std::string_view key) {
  return maskKeyRuns(line, key);
}

std::vector<std::string> loadHistory(const std::string& dataDir) {
  const auto text = statefile::readFile(historyPath(dataDir));
  return text ? parseHistory(*text) : std::vector<std::string>{};
}

SaveResult appendHistory(const std::string& dataDir, std::string_view line, std::string_view key) {
  const std::string path = historyPath(dataDir);
  // Too long a line is reported as success, since not keeping it is the rule and no failure; this
  // is settled before the lock is taken.
  if (line.size() > historyMaxLineBytes) return {.path = path, .error = {}};
  StateLock lock(dataDir);
  const auto text = statefile::readFile(path);
  const auto lines = withLine(text ? parseHistory(*text) : std::vector<std::string>{},
                              historyLine(line, key));
  return statefile::writeFileAtomic(path, historyText(lines));
}
