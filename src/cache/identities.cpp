#include "cache/identities.hpp"

#include "cache/hashing.hpp"

namespace quillmere::cache {

Identities::Identities(std::vector<std::optional<FileIdentity>> ids) {
  refs_.reserve(ids.size());
  for (const auto& id : ids) push_back(id);
}

uint32_t Identities::own(const FileIdentity& id) {
  own_.push_back(id);
  return kOwn | static_cast<uint32_t>(own_.size() - 1);
}

std::optional<FileIdentity> Identities::at(size_t i) const {
  std::optional<FileIdentity> out;
  resolve(i, i + 1, &out);
  return out;
}

void Identities::resolve(size_t begin, size_t end, std::optional<FileIdentity>* out) const {
  if (hasher_) return hasher_->resolve(refs_.data() + begin, end - begin, own_, out);
  // Without a hasher every identity is kept here.
  for (size_t i = begin; i < end; ++i)
    out[i - begin] =
        refs_[i] == kNone ? std::nullopt : std::optional<FileIdentity>(own_[refs_[i] & ~kKind]);
}

void Identities::push_back(const std::optional<FileIdentity>& id) {
  refs_.push_back(id ? own(*id) : kNone);
}

void Identities::set(size_t i, const std::optional<FileIdentity>& id) {
  refs_[i] = id ? own(*id) : kNone;
}

}  // namespace quillmere::cache
