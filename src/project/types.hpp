#pragma once
// Project type detection: every directory holding a file that matches a
// marker glob of a configured project type is a location of that type.
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::project {

struct ProjectLocation {
  std::string Type;  // the project type's name
  std::string Path;  // the directory holding the marker file (absolute)

  bool operator==(const ProjectLocation&) const = default;
};

class Detector {
 public:
  Detector(std::string rootPath, config::MapOfProjectTypes types);

  // Names of the types that occur anywhere in the repository, sorted. A failed walk counts as
  // absence; the error is always absent.
  [[nodiscard]] Result<std::vector<std::string>> DetectAll(std::stop_token ctx) const;

  // Every (type, directory) pair, unique, in the order found. A failed walk
  // fails with "failed to traverse files: <cause>".
  [[nodiscard]] Result<std::vector<ProjectLocation>> DetectAllWithLocations(
      std::stop_token ctx) const;

  // The locations found in a listing of the whole repository, as
  // DetectAllWithLocations finds them in its own walk. Paths below the root
  // are taken to be clean, as the walker lists them.
  std::vector<ProjectLocation> LocationsFromFiles(const std::vector<std::string>& files) const;

  // Whether any file of the repository matches one of the type's markers.
  bool matchesType(std::stop_token ctx, const config::ProjectType& ptype) const;

  const std::string& rootPath() const { return rootPath_; }

 private:
  std::string rootPath_;
  config::MapOfProjectTypes types_;
};

Detector NewDetector(std::string rootPath, config::MapOfProjectTypes types);

}  // namespace quillmere::project
