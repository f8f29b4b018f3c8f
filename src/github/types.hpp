#pragma once
// Release records as the GitHub REST API describes them. Asset detection
// works on these; the releases client fills them from the API's JSON.
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::github {

struct Asset {
  std::string Name;                // "name": the file name
  std::string BrowserDownloadURL;  // "browser_download_url"
  int64_t Size = 0;                // "size", bytes
  std::string ContentType;         // "content_type": MIME type as uploaded, unused by detection
  std::string Digest;              // "digest": "<algorithm>:<hex>", empty when the API has none
};

struct Release {
  std::string TagName;        // "tag_name"
  std::vector<Asset> Assets;  // "assets", in the order the API returns them
};

}  // namespace quillmere::github
