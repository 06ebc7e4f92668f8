/*
 * Posts the asked ids to Steam and turns the JSON answer into WorkshopItem records.
 * workshop_item_details supplies the agent and host to workshop_item_details_from, which bounds
 * the body and passes it to items_from_details; there the entries are filtered, converted by
 * item_of and put in the asked order. Missing or mistyped fields fall back to defaults, so errors
 * come only from the request, the size bound and the JSON parse.
 */
#include "core/services/workshop_items.h"

#include "core/base/build_config.h"
#include "core/base/text.h"
#include "core/formats/json_read.h"
#include "core/services/workshop_link.h"

namespace kestrava {
namespace {

using nlohmann::json;

constexpr std::string_view kReachSteam = "Could not reach Steam. Check your connection and try again.";

// The fallback covers a missing key or a value of another type; a string that is present but empty
// is kept as it is.
std::string string_or(const json& entry, const char* key, std::string fallback) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

uint64_t u64_of(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() ? 0 : json_u64(*it);
}

// "banned" is read as the other numbers are (so -1 or 0.5 count as 0); a
// plain true still keeps the item out.
bool banned(const json& entry) {
  const auto it = entry.find("banned");
  if (it == entry.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return json_u64(*it) != 0;
}

// The first max_chars code points of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, so only the others are counted. With
    // max_chars 1, "éa" counts C3, skips A9 and is cut before the "a", at byte 2, never inside a
    // character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

WorkshopItem item_of(const json& entry) {
  WorkshopItem item;
  item.id = string_or(entry, "publishedfileid", "");
  item.title = string_or(entry, "title", "Untitled");
  item.description = first_chars(string_or(entry, "description", ""), kItemDescriptionChars);
  item.preview = string_or(entry, "preview_url", "");
  if (!item.preview.starts_with("https://")) item.preview.clear();
  item.bytes = u64_of(entry, "file_size");
  item.updated = u64_of(entry, "time_updated");
  item.subscribers = u64_of(entry, "subscriptions");
  if (const auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (tag.is_object() && tag.contains("tag") && tag["tag"].is_string()) item.tags.push_back(tag["tag"]);
    }
  }
  return item;
}

}  // namespace

uint64_t json_u64(const json& value) {
  // Must come before the signed branch: is_number_integer also holds for unsigned values, and
  // reading 18446744073709551615 as int64_t would give -1 and then 0.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    return number < 0 ? 0 : static_cast<uint64_t>(number);
  }
  if (value.is_string()) return parse_decimal_u64(value.get<std::string>()).value_or(0);
  return 0;
}

Result<std::vector<WorkshopItem>> items_from_details(std::string_view body, const std::vector<uint64_t>& ids) {
  auto parsed = parse_json_bounded(body);
  if (!parsed) return fail("Failed to read JSON: " + parsed.error());
  const json answer = std::move(*parsed);
  std::vector<WorkshopItem> kept;
  // Points into answer, so answer must outlive it. It stays null when a level of the answer is
  // missing, which gives an empty list, not an error.
  const json* entries = nullptr;
  if (answer.is_object() && answer.contains("response") && answer["response"].is_object()) {
    const json& response = answer["response"];
    if (response.contains("publishedfiledetails")) entries = &response["publishedfiledetails"];
  }
  if (entries && entries->is_array()) {
    for (const auto& entry : *entries) {
      if (!entry.is_object()) continue;
      // The numbers go through json_u64, so a result of "1" passes like 1, and a missing result
      // reads as 0 and drops the entry.
      if (u64_of(entry, "result") != 1 || banned(entry) || u64_of(entry, "consumer_app_id") != kSteamAppId) continue;
      kept.push_back(item_of(entry));
    }
  }
  std::vector<WorkshopItem> items;
  for (const uint64_t id : ids) {
    // Ids are compared as text, so an entry matches only if its publishedfileid is a string in
    // plain decimal form. The first of several entries with the same id wins.
    const std::string wanted = std::to_string(id);
    for (const auto& item : kept) {
      if (item.id == wanted) {
        items.push_back(item);
        break;
      }
    }
  }
  return items;
}

Result<std::vector<WorkshopItem>> workshop_item_details_from(const HttpAgent& agent, std::string_view host,
                                                             const std::vector<uint64_t>& ids) {
  if (ids.empty()) return std::vector<WorkshopItem>{};
  FormFields form = {{"itemcount", std::to_string(ids.size())}};
  for (size_t i = 0; i < ids.size(); ++i) {
    form.emplace_back("publishedfileids[" + std::to_string(i) + "]", std::to_string(ids[i]));
  }
  const std::string url = "https://" + std::string(host) + "/ISteamRemoteStorage/GetPublishedFileDetails/v1/";
  // The one extra byte lets a body over the limit be told from one of exactly the limit, which is
  // still accepted.
  auto answer = http_post_form(agent, url, form, kItemDetailsBodyLimit + 1);
  if (!answer) return std::unexpected(answer.error().over(std::string(kReachSteam)));
  if (answer->body.size() > kItemDetailsBodyLimit) {
    return fail(user_error(std::string(kReachSteam), "response too big for into_string"));
  }
  return items_from_details(answer->body, ids);
}

Result<std::vector<WorkshopItem>> workshop_item_details(const std::vector<uint64_t>& ids) {
  return workshop_item_details_from(http_agent(), steam_api_host(), ids);
}

json workshop_item_json(const WorkshopItem& item) {
  return json{{"id", item.id},
              {"title", item.title},
              {"description", item.description},
              {"preview", item.preview},
              {"bytes", item.bytes},
              {"updated", item.updated},
              {"subscribers", item.subscribers},
              {"tags", item.tags}};
}

}  // namespace kestrava
