// The settings record and its file "config.json" in the per-user data directory.
//
// One Config is made at start by LoadConfig and shared by every task for the life of the
// process. All fields are guarded by its own lock; take App::mu before it, never after.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelk {

// A saved window placement.
struct Place {
  int32_t X = 0, Y = 0, W = 0, H = 0;
  bool Max = false;
  bool operator==(const Place&) const = default;
};

class Config {
 public:
  explicit Config(std::string path) : path_(std::move(path)) {}

  // Writes the record to its file through "<path>.tmp", synced to disk before and after the
  // rename, creating the directory (0700, its new folders synced into their parents) and the
  // file (0600). Returns the first failure; once KeepFile was called, refuses with its reason.
  Result<void> Save() EXCLUDES(mu_);
  // From now on Save leaves the file as it is and fails naming `why`: a file that exists but
  // could not be read may hold what the record lacks (the token, the computer's id).
  void KeepFile(const Error& why) EXCLUDES(mu_);
  bool KeepsFile() const EXCLUDES(mu_);

  // The decoded token; empty when none is stored or the stored text is not valid base64.
  std::string Token() const EXCLUDES(mu_);
  // Stores the token in standard base64 (empty removes it). Does not save.
  void SetToken(const std::string& token) EXCLUDES(mu_);

  std::string Server() const EXCLUDES(mu_);
  void SetServer(std::string v) EXCLUDES(mu_);
  std::string PcID() const EXCLUDES(mu_);
  void SetPcID(std::string v) EXCLUDES(mu_);
  std::string Name() const EXCLUDES(mu_);
  void SetName(std::string v) EXCLUDES(mu_);
  std::string TokenBlob() const EXCLUDES(mu_);
  bool Access() const EXCLUDES(mu_);
  void SetAccess(bool v) EXCLUDES(mu_);
  bool Asked() const EXCLUDES(mu_);
  void SetAsked(bool v) EXCLUDES(mu_);
  bool NoUpdate() const EXCLUDES(mu_);
  void SetNoUpdate(bool v) EXCLUDES(mu_);
  std::optional<Place> GetPlace() const EXCLUDES(mu_);

  const std::string& path() const { return path_; }

  // The file text of the record: two-space indentation, no newline at the end.
  std::string Encode() const EXCLUDES(mu_);
  // Fills the record from file text. Unknown members are ignored, absent and null ones leave
  // their fields; a member of the wrong type (or a place coordinate beyond 32 bits) keeps its
  // field, is reported as the first such, and the other members are still read.
  Result<void> Decode(const std::string& text) EXCLUDES(mu_);

 private:
  std::string encodeLocked() const REQUIRES(mu_);

  const std::string path_;
  mutable Mutex mu_;
  std::string server_ GUARDED_BY(mu_);
  std::string pcID_ GUARDED_BY(mu_);
  std::string name_ GUARDED_BY(mu_);
  std::string tokenBlob_ GUARDED_BY(mu_);
  bool access_ GUARDED_BY(mu_) = false;
  bool asked_ GUARDED_BY(mu_) = false;
  bool noUpdate_ GUARDED_BY(mu_) = false;
  std::optional<Place> place_ GUARDED_BY(mu_);
  std::optional<Error> kept_ GUARDED_BY(mu_);  // why Save refuses; none: it saves
};

// Reads the settings file (empty path: "config.json" in the data directory). Always gives a
// record carrying the path; the error, when any, says why the file could not be read or
// decoded (a missing file is no error). A file that exists but cannot be read is kept
// (Config::KeepFile); one that is not JSON, or not a valid record, is saved over.
struct Loaded {
  std::unique_ptr<Config> config;
  std::optional<Error> error;
};
Loaded LoadConfig(const std::string& path);

}  // namespace zelk
