// The ten interface languages and the mapping of the system's language tags
// onto them. The id is the value the engine and the service know ("zh-cn",
// "zh-tr" for Chinese); the bundle name names the language's folder of texts
// and its locale ("zh-Hans", "zh-Hant"). A plain value, usable on any
// thread; equal and hashed by id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace design {

class AppLanguage {
 public:
  enum class Case : std::uint8_t { en, zhCN, zhTR, ja, ko, es, pt, id, th, vi };

  constexpr AppLanguage(Case value) : value_(value) {}  // NOLINT: a case is a language

  // The ten languages in picker order.
  static const std::array<AppLanguage, 10>& allCases();
  // The language whose id is exactly `raw` (case-sensitive), or none.
  static std::optional<AppLanguage> fromRaw(std::string_view raw);
  // The language of one system language tag ("pt-BR", "zh_Hant_TW"), or
  // none: only the first subtag counts, except for Chinese, where a script
  // subtag wins over a region subtag.
  static std::optional<AppLanguage> match(std::string_view tag);
  // The language of the first tag that matches, else English.
  static AppLanguage resolve(const std::vector<std::string>& preferred);

  Case value() const { return value_; }
  std::size_t index() const { return static_cast<std::size_t>(value_); }
  std::string_view id() const;
  std::string_view rawValue() const { return id(); }
  std::string_view bundleName() const;
  std::string_view nativeName() const;

  friend bool operator==(AppLanguage, AppLanguage) = default;

 private:
  Case value_;
};

}  // namespace design

template <>
struct std::hash<design::AppLanguage> {
  std::size_t operator()(design::AppLanguage language) const noexcept {
    return std::hash<std::string_view>()(language.id());
  }
};
