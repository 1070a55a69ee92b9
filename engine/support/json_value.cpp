// The Value type: a tagged union whose one active member follows its type.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "support/json.h"
#include "support/json_internal.h"

namespace support::json {

std::string Error::text() const {
  if (!at_) return message_;
  return message_ + " at line " + std::to_string(at_->line) + " column " +
         std::to_string(at_->column);
}

namespace {

// memcpy for at most 23 bytes, as two fixed-size moves that may overlap:
// most texts are that short, and a call to memcpy costs more than the copy.
void copy_short(unsigned char* to, const char* from, size_t n) {
  // With n = 20 the two moves cover bytes 0 to 15 and 4 to 19. The overlap is written twice with
  // the same bytes, and nothing past n is read or written.
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    // An empty text runs no iteration, so its data pointer is not read even when it is null.
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
  }
}

}  // namespace

// The byte at kTag tells the two forms apart: it holds the length of a text kept inside raw_, or
// kHeap when raw_ starts with a pointer and a size. This needs kHeap to differ from each inline
// length, and kTag to lie outside the bytes of the pointer and size.
Value::Text::Text(std::string_view s) {
  if (s.size() <= kInline) {
    copy_short(raw_, s.data(), s.size());
    raw_[kTag] = static_cast<unsigned char>(s.size());
    return;
  }
  char* data = new char[s.size()];
  std::memcpy(data, s.data(), s.size());
  const size_t size = s.size();
  // The pointer and size go in and out of raw_ by memcpy because it is a plain byte array, not
  // objects of those types.
  std::memcpy(raw_, &data, sizeof data);
  std::memcpy(raw_ + sizeof data, &size, sizeof size);
  raw_[kTag] = kHeap;
}

// Copying the bytes hands over the heap block, if there is one. The source then becomes an empty
// inline text, so its destructor does not free the block a second time.
Value::Text::Text(Text&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof raw_);
  other.raw_[kTag] = 0;
}

Value::Text::~Text() {
  if (raw_[kTag] != kHeap) return;
  char* data;
  std::memcpy(&data, raw_, sizeof data);
  delete[] data;
}

// An inline text is viewed in place, so the view ends when this object is moved or destroyed.
// Callers must not keep it longer than the Value.
std::string_view Value::Text::view() const {
  if (raw_[kTag] != kHeap) return {reinterpret_cast<const char*>(raw_), raw_[kTag]};
  const char* data;
  size_t size;
  std::memcpy(&data, raw_, sizeof data);
  std::memcpy(&size, raw_ + sizeof data, sizeof size);
  return {data, size};
}

// type_ is copied first, so the switch already reads this object's own tag. No union member is
// alive yet, which is why each is built with placement new; arrays and objects copy their children
// through this same constructor.
Value::Value(const Value& other)
    : line_(other.line_), column_(other.column_), type_(other.type_), bool_(other.bool_) {
  switch (type()) {
    case Type::String:
    case Type::Number:
      new (&text_) Text(other.text_);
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

// The copy is finished before anything here is destroyed. If it throws, this value is unchanged,
// and `other` may be one of this value's own children.
Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value; move it out before destroying.
    Value held(std::move(other));
    // take() builds over the storage without releasing it, so the old member has to be destroyed
    // first.
    destroy();
    take(std::move(held));
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  // Children go last built first: a document read front to back then frees
  // its newest blocks, those nearest the top of the heap, before the rest.
  // The allocator keeps them at hand for the next document instead of
  // giving one large block back to the system after every read and taking
  // it again, page by page, on the next.
  switch (type()) {
    case Type::String:
    case Type::Number:
      text_.~Text();
      break;
    case Type::Array:
      while (!items_.empty()) items_.pop_back();
      items_.~vector();
      break;
    case Type::Object:
      while (!members_.empty()) members_.pop_back();
      members_.~vector();
      break;
    case Type::Null:
    case Type::Bool:
      break;
  }
  // A Null value has no member to destroy, so a second destroy() does nothing. become() and
  // set_text() rely on this while they build the next member.
  type_ = static_cast<uint32_t>(Type::Null);
}

// Expects that no member is alive here. The source keeps its type and a moved-from member, so a
// moved string stays a String with empty text and is still destroyed as usual.
void Value::take(Value&& other) noexcept {
  line_ = other.line_;
  column_ = other.column_;
  type_ = other.type_;
  bool_ = other.bool_;
  switch (type()) {
    case Type::String:
    case Type::Number:
      new (&text_) Text(std::move(other.text_));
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

// Replaces the content with an empty one of the given type; line_ and column_ stay as they were.
void Value::become(Type type) {
  destroy();
  switch (type) {
    case Type::String:
    case Type::Number:
      new (&text_) Text();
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
  type_ = static_cast<uint32_t>(type);
}

// `text` must not view this value's own text, which is released before the new copy is made.
void Value::set_text(Type type, std::string_view text) {
  destroy();
  new (&text_) Text(text);
  // Set only after the text exists: if its allocation throws, the value is still Null and the
  // destructor leaves the unbuilt member alone.
  type_ = static_cast<uint32_t>(type);
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = static_cast<uint32_t>(Type::Bool);
  v.bool_ = b;
  return v;
}

Value Value::string(std::string_view s) {
  Value v;
  v.set_text(Type::String, s);
  return v;
}

// The token is stored as spelled, without a check, so "1.50" keeps its trailing zero.
Value Value::number(std::string_view token) {
  Value v;
  v.set_text(Type::Number, token);
  return v;
}

Value Value::integer(int64_t n) { return number(std::to_string(n)); }

Value Value::unsigned_integer(uint64_t n) { return number(std::to_string(n)); }

Value Value::floating(double d) {
  // JSON has no spelling for infinities and NaN, so they become Null.
  if (!std::isfinite(d)) return Value();
  return number(format_double(d));
}

Value Value::array(std::vector<Value> items) {
  Value v;
  // Builds an empty vector first, because the move assignment below needs a live one to assign to.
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

std::string_view Value::text() const {
  return is_string() || is_number() ? text_.view() : std::string_view();
}

// "1E2" is not an integer token although its value is whole, and "-0" is not one because an
// integer would lose the sign.
bool Value::is_integer_token() const {
  if (!is_number()) return false;
  const std::string_view token = text_.view();
  return token.find_first_of(".eE") == std::string_view::npos && token != "-0";
}

// Other types share one static empty vector, so the returned reference stays valid.
const std::vector<Value>& Value::items() const {
  static const std::vector<Value> kNone;
  return is_array() ? items_ : kNone;
}

// Calling this on another type discards what the value held: a String loses its text and becomes
// an empty array. Overload resolution picks this version for a non-const Value even when the
// caller only reads.
std::vector<Value>& Value::items() {
  if (!is_array()) become(Type::Array);
  return items_;
}

const std::vector<Member>& Value::members() const {
  static const std::vector<Member> kNone;
  return is_object() ? members_ : kNone;
}

std::vector<Member>& Value::members() {
  if (!is_object()) become(Type::Object);
  return members_;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  // Searching from the back lets the last duplicate win: in {"a":1,"a":2} the key "a" finds 2. The
  // pointer is into members_ and ends when that vector changes.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

// Equal spellings need no conversion. Otherwise kind and value must both match, so "1.5" equals
// "1.50", but "1E2", a float, does not equal "100".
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

// Sorting both sides first makes written order irrelevant: {"a":1,"b":2} equals {"b":2,"a":1}.
bool same_members(const std::vector<Member>& a, const std::vector<Member>& b) {
  const auto x = detail::sorted_members(a);
  const auto y = detail::sorted_members(b);
  // Given both ends, std::equal also returns false when the lengths differ.
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Member* m, const Member* n) {
    return m->first == n->first && m->second == n->second;
  });
}

}  // namespace

bool Value::operator==(const Value& other) const {
  // Equal types guarantee that the member read below is the active one on both sides. Source
  // positions take no part in the comparison.
  if (type_ != other.type_) return false;
  switch (type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return bool_ == other.bool_;
    case Type::String:
      return text_.view() == other.text_.view();
    case Type::Number:
      return same_number(text_.view(), other.text_.view());
    case Type::Array:
      return items_ == other.items_;
    case Type::Object:
      return same_members(members_, other.members_);
  }
  return false;
}

// The result points into `members`, so it is usable only until that vector changes or goes away.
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
    // Skips an entry when the next has the same key. For a, b, b the first b is dropped, leaving a
    // and the second b. `kept` never passes i, so compacting in place overwrites no entry still to
    // be read.
    if (i + 1 < out.size() && out[i + 1]->first == out[i]->first) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

}  // namespace support::json
