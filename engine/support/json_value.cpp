// The Value type: a tagged union whose one active member follows its type.
#include <algorithm>
#include <cmath>
#include <new>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {

std::string Error::text() const {
  if (!at_) return message_;
  return message_ + " at line " + std::to_string(at_->line) + " column " +
         std::to_string(at_->column);
}

Value::Value(const Value& other)
    : type_(other.type_), bool_(other.bool_), position_(other.position_) {
  switch (type_) {
    case Type::String:
    case Type::Number:
      new (&text_) std::string(other.text_);
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(other.items_);
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(other.members_);
      break;
    case Type::Null:
    case Type::Bool:
      break;
  }
}

Value::Value(Value&& other) noexcept { take(std::move(other)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value; move it out before destroying.
    Value held(std::move(other));
    destroy();
    take(std::move(held));
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  switch (type_) {
    case Type::String:
    case Type::Number:
      text_.~basic_string();
      break;
    case Type::Array:
      items_.~vector();
      break;
    case Type::Object:
      members_.~vector();
      break;
    case Type::Null:
    case Type::Bool:
      break;
  }
  type_ = Type::Null;
}

void Value::take(Value&& other) noexcept {
  type_ = other.type_;
  bool_ = other.bool_;
  position_ = other.position_;
  switch (type_) {
    case Type::String:
    case Type::Number:
      new (&text_) std::string(std::move(other.text_));
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(std::move(other.items_));
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(std::move(other.members_));
      break;
    case Type::Null:
    case Type::Bool:
      break;
  }
}

void Value::become(Type type) {
  destroy();
  switch (type) {
    case Type::String:
    case Type::Number:
      new (&text_) std::string();
      break;
    case Type::Array:
      new (&items_) std::vector<Value>();
      break;
    case Type::Object:
      new (&members_) std::vector<Member>();
      break;
    case Type::Null:
    case Type::Bool:
      break;
  }
  type_ = type;
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.bool_ = b;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.become(Type::String);
  v.text_ = std::move(s);
  return v;
}

Value Value::number(std::string token) {
  Value v;
  v.become(Type::Number);
  v.text_ = std::move(token);
  return v;
}

Value Value::integer(int64_t n) { return number(std::to_string(n)); }

Value Value::unsigned_integer(uint64_t n) { return number(std::to_string(n)); }

Value Value::floating(double d) {
  if (!std::isfinite(d)) return Value();
  return number(format_double(d));
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.become(Type::Array);
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.become(Type::Object);
  v.members_ = std::move(members);
  return v;
}

const std::string& Value::text() const {
  static const std::string kNone;
  return type_ == Type::String || type_ == Type::Number ? text_ : kNone;
}

bool Value::is_integer_token() const {
  if (type_ != Type::Number) return false;
  return text_.find_first_of(".eE") == std::string::npos && text_ != "-0";
}

const std::vector<Value>& Value::items() const {
  static const std::vector<Value> kNone;
  return type_ == Type::Array ? items_ : kNone;
}

std::vector<Value>& Value::items() {
  if (type_ != Type::Array) become(Type::Array);
  return items_;
}

const std::vector<Member>& Value::members() const {
  static const std::vector<Member> kNone;
  return type_ == Type::Object ? members_ : kNone;
}

std::vector<Member>& Value::members() {
  if (type_ != Type::Object) become(Type::Object);
  return members_;
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

bool same_number(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const detail::Number x = detail::classify(a);
  const detail::Number y = detail::classify(b);
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case detail::Number::Kind::Unsigned:
      return x.u == y.u;
    case detail::Number::Kind::Signed:
      return x.i == y.i;
    case detail::Number::Kind::Float:
      return x.d == y.d;
  }
  return false;
}

bool same_members(const std::vector<Member>& a, const std::vector<Member>& b) {
  const auto x = detail::sorted_members(a);
  const auto y = detail::sorted_members(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Member* m, const Member* n) {
    return m->first == n->first && m->second == n->second;
  });
}

}  // namespace

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Bool:
      return bool_ == other.bool_;
    case Type::String:
      return text_ == other.text_;
    case Type::Number:
      return same_number(text_, other.text_);
    case Type::Array:
      return items_ == other.items_;
    case Type::Object:
      return same_members(members_, other.members_);
  }
  return false;
}

std::vector<const Member*> detail::sorted_members(const std::vector<Member>& members,
                                                  bool keep_duplicates) {
  std::vector<const Member*> out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(&m);
  auto before = [](const Member* a, const Member* b) {
    // std::string_view compares as unsigned bytes, which is the order wanted.
    return std::string_view(a->first) < std::string_view(b->first);
  };
  // Written order within a key is kept, so the last of a run is the last written.
  if (!std::is_sorted(out.begin(), out.end(), before)) {
    std::stable_sort(out.begin(), out.end(), before);
  }
  if (keep_duplicates) return out;
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

}  // namespace support::json
