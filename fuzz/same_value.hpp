#pragma once
// Value equality as a script sees it: numbers by value (an integer-valued
// float equals the integer, NaN equals NaN), objects with or without regard
// to key order.
#include <cmath>

#include <nlohmann/json.hpp>

inline bool SameValue(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b,
                      bool keyOrder) {
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>(), y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(a[i], b[i], keyOrder)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto bi = b.begin();
    for (auto ai = a.begin(); ai != a.end(); ++ai, ++bi) {
      if (keyOrder) {
        if (ai.key() != bi.key() || !SameValue(ai.value(), bi.value(), keyOrder)) return false;
      } else {
        auto it = b.find(ai.key());
        if (it == b.end() || !SameValue(ai.value(), *it, keyOrder)) return false;
      }
    }
    return true;
  }
  return a == b;
}
