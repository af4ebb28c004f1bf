#pragma once

#include <filesystem>
#include <string>

namespace tessary::agent::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file`, making the folders on the way.
void write_file(const std::filesystem::path& file, const std::string& content);

}  // namespace tessary::agent::testing
