/*
 * Loads each account's creations and posts from the world's works.json and answers the requests
 * that list or fetch them, along with the files they name. The constructor does all the checking,
 * generating and sorting once; the answering methods are const and read the stored lists. A list
 * request is first validated by readListRequest, then its records are gathered as pointers and cut
 * into a page by pageOf. Cursors carry the list name, account and offset in plain text, so no
 * paging state is kept between requests. Answering methods that return an optional give nullopt
 * for requests that aren't theirs.
 */
#include "works.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <variant>

#include "desktop_api.h"
#include "file_serving.h"
#include "home_world.h"
#include "json_reader.h"
#include "local_service.h"
#include "world.h"

namespace local_service {

namespace {

// 32 << 20 is 33,554,432 bytes, the limit handed to readJsonFile for works.json.
constexpr size_t kMaxWorksBytes = 32 << 20;
constexpr const char* kOrigin = "{origin}";
constexpr const char* kCreationsPath = "/api/v1/desktop/profile/creations/list";
constexpr const char* kPostsPath = "/api/v1/desktop/posts/mine/list";
constexpr const char* kPostPath = "/api/v1/desktop/posts/get";
// Older than every written record of the default world.
constexpr int64_t kGeneratedNewest = 1600000000000;

Reply refuse(int status, int64_t code, const std::string& message) {
  return Reply{status, {}, errorEnvelope(code, message)};
}

// A plain file name: no folder, nothing hidden, no way out of the folder.
bool plainName(const std::string& name) {
  // Refuses "", "a/b", ".." and ".hidden"; the test for emptiness comes first because front() on
  // an empty string is undefined.
  return !name.empty() && name.find('/') == std::string::npos && name.front() != '.';
}

// Every file a record names under the works folder must be there.
void checkFiles(const nlohmann::json& value, const JsonPlace& place,
                const std::filesystem::path& folder) {
  if (value.is_string()) {
    const std::string prefix = std::string(kOrigin) + Works::kFilePrefix;
    const auto text = value.get<std::string>();
    // Strings that don't start with the origin placeholder and the file prefix, such as names or
    // outside URLs, are left unchecked.
    if (!text.starts_with(prefix)) return;
    const auto name = text.substr(prefix.size());
    if (!plainName(name) || !std::filesystem::is_regular_file(folder / name)) {
      place.fail("no such works file: " + name);
    }
  } else if (value.is_object()) {
    // The place grows by a key or an index at each level, so a failure points at the exact nested
    // value rather than at the whole record.
    for (const auto& [key, member] : value.items()) checkFiles(member, place.key(key), folder);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) checkFiles(value[i], place.index(i), folder);
  }
}

// A post keeps its time inside "display", a creation at the top level. A missing or non-integer
// time gives nullopt rather than an error, and the sort relies on that.
std::optional<int64_t> timeOf(const nlohmann::json& record, bool post) {
  const nlohmann::json* holder = &record;
  if (post) {
    auto display = record.find("display");
    if (display == record.end() || !display->is_object()) return std::nullopt;
    holder = &*display;
  }
  auto time = holder->find("create_time_ms");
  if (time == holder->end() || !time->is_number_integer()) return std::nullopt;
  return time->get<int64_t>();
}

// Newest first; records without a time after the others, in world order.
void sortNewestFirst(std::vector<nlohmann::json>& records, bool post) {
  std::stable_sort(records.begin(), records.end(), [post](const auto& a, const auto& b) {
    auto first = timeOf(a, post);
    auto second = timeOf(b, post);
    // A record with a time goes before one without, and two without compare as equal, which the
    // stable sort leaves in order. Times 5, none, 9, none become 9, 5, none, none.
    if (!second) return first.has_value();
    return first && *first > *second;
  });
}

// Copies the records under `key` after checking them, failing at the place of the first bad one.
// `ids` is shared by both calls for an account.
std::vector<nlohmann::json> readRecords(ObjectReader& reader, const std::string& key,
                                        const std::filesystem::path& folder, bool post,
                                        std::set<std::string>& ids) {
  const auto& list = reader.optionalArray(key);
  std::vector<nlohmann::json> records;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto place = reader.placeOf(key).index(i);
    const auto& record = list[i];
    if (!record.is_object()) place.fail("expected an object");
    if (!record.contains("id")) place.key("id").fail("missing");
    const auto id = expectString(record["id"], place.key("id"));
    // The list's key is part of the entry, so a creation and a post may share an id while two
    // posts may not.
    if (!ids.insert(key + ":" + id).second) place.key("id").fail("duplicate id");
    // Works::creations later reads record["type"] on a const record without looking for it first,
    // which is undefined for a missing key, so its presence is settled here. Posts have no such
    // need.
    if (!post) {
      if (!record.contains("type")) place.key("type").fail("missing");
      expectInteger(record["type"], place.key("type"), INT64_MIN, INT64_MAX);
    }
    checkFiles(record, place, folder);
    records.push_back(record);
  }
  return records;
}

// nextCursor stays empty on the last page, when hasMore is false.
struct Page {
  std::vector<nlohmann::json> items;
  bool hasMore = false;
  std::string nextCursor;
};

// For posts of account 1001 at offset 20 this gives "posts.1001.20". offsetOf rebuilds the same
// text to verify a cursor, so both sides follow a change of format made here.
std::string cursorOf(const std::string& list, int64_t account, size_t offset) {
  return list + "." + std::to_string(account) + "." + std::to_string(offset);
}

// The body of a list request: its keys checked, its cursor turned back
// into the offset it was issued for. A refusal when the body is wrong.
struct ListRequest {
  size_t offset = 0;
  std::optional<int64_t> type;
  std::optional<Reply> refusal;
};

// Stops at the first fault and puts it in `refusal`; callers must test that before using `type`,
// which is set only for typed lists.
ListRequest readListRequest(const nlohmann::json& body, bool typed) {
  ListRequest request;
  const std::set<std::string> keys = typed ? std::set<std::string>{"type", "cursor", "limit"}
                                           : std::set<std::string>{"cursor", "limit"};
  for (const auto& [key, value] : body.items()) {
    if (!keys.contains(key)) {
      request.refusal = badRequest("unknown key " + key);
      return request;
    }
  }
  if (typed) {
    auto type = body.find("type");
    // The integer test must precede get, which throws for a value such as a string.
    if (type == body.end() || !type->is_number_integer() || type->get<int64_t>() < 0 ||
        type->get<int64_t>() > 2) {
      request.refusal = badRequest("type must be 0, 1 or 2");
      return request;
    }
    request.type = type->get<int64_t>();
  }
  auto limit = body.find("limit");
  if (limit == body.end() || !limit->is_number_integer() ||
      limit->get<int64_t>() != Works::kLimit) {
    request.refusal = badRequest("limit must be 20");
    return request;
  }
  auto cursor = body.find("cursor");
  // A missing cursor is allowed and means the first page. Once this check has passed, pageOf can
  // read the cursor as a string without testing its type.
  if (cursor != body.end() && !cursor->is_string()) {
    request.refusal = badRequest("cursor must be a string");
  }
  return request;
}

// The offset a cursor was issued for, when this service issued it for
// `list` of `account` over `count` records.
std::optional<size_t> offsetOf(const std::string& cursor, const std::string& list, int64_t account,
                               size_t count) {
  // The offset follows the last dot: "creations-1.1001.40" yields "40".
  const auto dot = cursor.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto digits = cursor.substr(dot + 1);
  // At most nine digits means at most 999,999,999, which fits even a 32-bit unsigned long, so
  // stoul can't throw for range. The digit test also keeps out signs and spaces, which stoul would
  // accept.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const size_t offset = std::stoul(digits);
  // Mirrors what pageOf can issue: a cursor exists only when records remain after a full page.
  // With pages of 20 and 45 records, 20 and 40 pass, while 0, 30 and 60 are refused.
  if (offset == 0 || offset >= count || offset % Works::kLimit != 0) return std::nullopt;
  // Rebuilding the cursor and comparing the whole text catches another list, another account and
  // odd spellings such as "020" in one step.
  if (cursor != cursorOf(list, account, offset)) return std::nullopt;
  return offset;
}

// One page of `records` for the request, or a refusal of its cursor.
std::variant<Page, Reply> pageOf(const std::vector<const nlohmann::json*>& records,
                                 const nlohmann::json& body, const std::string& list,
                                 int64_t account, const std::string& origin) {
  // Expects a body that readListRequest has accepted. The pointers must stay valid during the
  // call; the page holds its own items.
  size_t offset = 0;
  if (auto cursor = body.find("cursor"); cursor != body.end()) {
    auto issued = offsetOf(cursor->get<std::string>(), list, account, records.size());
    if (!issued) return refuse(400, 40000, "cursor not issued by this service");
    offset = *issued;
  }
  Page page;
  // With 45 records and pages of 20, offset 20 ends at 40 and issues a cursor for 40; offset 40
  // ends at 45, carries five items and issues none.
  const size_t end = std::min(records.size(), offset + Works::kLimit);
  // withOrigin runs just for the records on this page, not for the whole list.
  for (size_t i = offset; i < end; ++i) page.items.push_back(withOrigin(*records[i], origin));
  page.hasMore = end < records.size();
  if (page.hasMore) page.nextCursor = cursorOf(list, account, end);
  return page;
}

}  // namespace

// The result depends on the count alone, so ids and times repeat from run to run. The first record
// is g-c1 of type 1 at the newest time, the next g-c2 of type 2 one minute older. Zero gives an
// empty list.
std::vector<nlohmann::json> generatedCreations(int64_t count) {
  std::vector<nlohmann::json> records;
  for (int64_t i = 0; i < count; ++i) {
    const auto number = std::to_string(i + 1);
    records.push_back({{"id", "g-c" + number},
                       {"type", 1 + i % 2},
                       {"name", "Sketch " + number},
                       {"create_time_ms", kGeneratedNewest - i * 60000},
                       {"preview_media", {{"image_url", "{origin}/files/works/still.png"}}}});
  }
  return records;
}

std::vector<nlohmann::json> generatedPosts(int64_t count) {
  std::vector<nlohmann::json> records;
  for (int64_t i = 0; i < count; ++i) {
    const auto number = std::to_string(i + 1);
    nlohmann::json elements = nlohmann::json::array({{{"text", "Diary " + number}}});
    // The first post and every third after it get an image besides their text: g-p1, g-p4, g-p7
    // and so on.
    if (i % 3 == 0) {
      elements.push_back(
          {{"image",
            {{"url", "{origin}/files/works/still.png"}, {"width", 640}, {"height", 480}}}});
    }
    records.push_back({{"id", "g-p" + number},
                       {"author", {{"name", "Demo"}}},
                       {"display", {{"create_time_ms", kGeneratedNewest - i * 60000}}},
                       {"content", {{"elements", elements}}}});
  }
  return records;
}

// Replaces works.json as a whole, so accounts it listed before are gone. Only the two counts are
// written; the records themselves are made when Works loads the file.
void writeGeneratedWorks(const std::filesystem::path& world, int64_t account, int64_t creations,
                         int64_t posts) {
  const nlohmann::json works = {
      {"accounts",
       {{{"id", account}, {"generated", {{"creations", creations}, {"posts", posts}}}}}}};
  const auto file = world / "works.json";
  const auto partial = world / "works.json.partial";
  {
    // The inner block closes the stream before the rename. Writing beside the target and renaming
    // afterwards means a failed write leaves the existing works.json untouched.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << works.dump(2) << "\n";
    if (!out.flush()) throw std::runtime_error(partial.string() + ": cannot write");
  }
  std::filesystem::rename(partial, file);
}

Works::Works(const World& world) : folder_(world.folder / "works") {
  const auto file = (world.folder / "works.json").string();
  // A world without works.json is valid: accounts_ stays empty and each account gets empty lists.
  // folder_ is already set, so files are still served.
  if (!std::filesystem::exists(file)) return;
  JsonPlace place(file);
  auto json = readJsonFile(file, kMaxWorksBytes);
  ObjectReader reader(json, place);
  const auto& accounts = reader.optionalArray("accounts");
  for (size_t i = 0; i < accounts.size(); ++i) {
    const auto at = reader.placeOf("accounts").index(i);
    ObjectReader entry(accounts[i], at);
    const auto id = entry.integer("id", 1, INT64_MAX);
    if (!world.account(id)) entry.placeOf("id").fail("no such account in world.json");
    if (accounts_.contains(id)) entry.placeOf("id").fail("duplicate account");
    // A fresh set for each account, so two accounts may use the same ids.
    std::set<std::string> ids;
    Lists lists;
    lists.creations = readRecords(entry, "creations", folder_, false, ids);
    lists.posts = readRecords(entry, "posts", folder_, true, ids);
    // Generated records join the written ones and don't pass through readRecords, so neither their
    // ids nor the image they name are checked here.
    if (entry.has("generated")) {
      ObjectReader generated(entry.member("generated"), entry.placeOf("generated"));
      for (auto& record : generatedCreations(generated.integer("creations", 0, 100000))) {
        lists.creations.push_back(std::move(record));
      }
      for (auto& record : generatedPosts(generated.integer("posts", 0, 100000))) {
        lists.posts.push_back(std::move(record));
      }
      generated.finish();
    }
    // Sorting waits until both kinds are in the list, since pages are cut in stored order. A
    // written record without a time therefore ends up behind the generated ones, although it was
    // added before them.
    sortNewestFirst(lists.creations, false);
    sortNewestFirst(lists.posts, true);
    entry.finish();
    accounts_.emplace(id, std::move(lists));
  }
  reader.finish();
}

const Works::Lists& Works::listsOf(int64_t account) const {
  // The method returns a reference, so the empty result must outlive the call; a local object
  // would leave the caller with a dangling one.
  static const Lists none;
  auto found = accounts_.find(account);
  return found == accounts_.end() ? none : found->second;
}

// nullopt tells the caller that the path isn't one of the three handled here; wrong bodies and
// unknown posts come back as replies instead.
std::optional<Reply> Works::answer(const std::string& path, int64_t account,
                                   const nlohmann::json& body, const std::string& origin) const {
  if (path == kCreationsPath) return creations(account, body, origin);
  if (path == kPostsPath) return posts(account, body, origin);
  if (path == kPostPath) return post(account, body, origin);
  return std::nullopt;
}

Reply Works::creations(int64_t account, const nlohmann::json& body,
                       const std::string& origin) const {
  auto request = readListRequest(body, true);
  if (request.refusal) return *request.refusal;
  // Pointers into the stored lists avoid copying records that won't be on the page. They stay
  // valid because listsOf returns a reference and nothing here changes accounts_.
  std::vector<const nlohmann::json*> records;
  for (const auto& record : listsOf(account).creations) {
    // Type 0 selects all creations, while 1 and 2 keep those whose own type is equal.
    if (*request.type == 0 || record["type"] == *request.type) records.push_back(&record);
  }
  // The type is part of the cursor's list name because offsets count filtered records: a cursor
  // from type 1 would point elsewhere in type 0, and is refused there.
  auto page = pageOf(records, body, "creations-" + std::to_string(*request.type), account, origin);
  if (auto* refusal = std::get_if<Reply>(&page)) return *refusal;
  auto& found = std::get<Page>(page);
  return Reply{200,
               {},
               successEnvelope({{"items", std::move(found.items)},
                                {"has_more", found.hasMore},
                                {"next_cursor", found.nextCursor}})};
}

// Pages like creations but without a type filter, and its reply nests has_more and next_cursor
// under "continuation" instead of placing them beside the items.
Reply Works::posts(int64_t account, const nlohmann::json& body, const std::string& origin) const {
  auto request = readListRequest(body, false);
  if (request.refusal) return *request.refusal;
  std::vector<const nlohmann::json*> records;
  for (const auto& record : listsOf(account).posts) records.push_back(&record);
  auto page = pageOf(records, body, "posts", account, origin);
  if (auto* refusal = std::get_if<Reply>(&page)) return *refusal;
  auto& found = std::get<Page>(page);
  return Reply{
      200,
      {},
      successEnvelope(
          {{"items", std::move(found.items)},
           {"continuation", {{"has_more", found.hasMore}, {"next_cursor", found.nextCursor}}}})};
}

Reply Works::post(int64_t account, const nlohmann::json& body, const std::string& origin) const {
  for (const auto& [key, value] : body.items()) {
    if (key != "post_id") return badRequest("unknown key " + key);
  }
  auto id = body.find("post_id");
  if (id == body.end() || !id->is_string()) return badRequest("post_id must be a string");
  // Searches just the asking account's posts, so another account's post id gets the same 404 as an
  // unknown one.
  for (const auto& record : listsOf(account).posts) {
    if (record["id"] == *id)
      return Reply{200, {}, successEnvelope({{"post", withOrigin(record, origin)}})};
  }
  return refuse(404, 40400, "no such post");
}

std::optional<Reply> Works::file(const ApiRequest& request) const {
  if (request.method != "GET" || !request.path.starts_with(kFilePrefix)) return std::nullopt;
  const auto name = request.path.substr(std::string(kFilePrefix).size());
  const auto path = folder_ / name;
  // The name is judged before the disk is touched, so one with a slash or a leading dot never
  // reaches is_regular_file. Both failures give the same reply.
  if (!plainName(name) || !std::filesystem::is_regular_file(path)) {
    return refuse(404, 404, "not found");
  }
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that couldn't be opened leaves the stream failed without end of file, and gets the same
  // 404 as a missing one.
  if (!in && !in.eof()) return refuse(404, 404, "not found");
  // With a Range header the server cuts the asked bytes out of the whole
  // body and names them in Content-Range.
  const int status = request.headers.contains("range") ? 206 : 200;
  return Reply{
      status, {{"Content-Type", contentTypeOf(path)}, {"Accept-Ranges", "bytes"}}, std::move(body)};
}

}  // namespace local_service
