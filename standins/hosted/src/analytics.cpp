// The analytics collector: PostHog's capture protocol as posthog-js and posthog-js-lite speak it. Events come
// one by one or in batches, as JSON, gzip (Content-Encoding, or posthog-js's `compression=gzip-js` with a
// text/plain body, which spares the page a preflight) or the older base64 form field. Only status 200 counts
// as delivered for posthog-js, so every accepted request gets exactly that. Events are kept in the database
// and shown to tests as JSON and to a person as a page.
#include <sodium.h>
#include <zlib.h>

#include "areas.hpp"
#include "ids.hpp"
#include "replies.hpp"
#include "tokens.hpp"

namespace hosted {

namespace {

using Json = nlohmann::json;

// A capture body larger than this once unpacked is refused rather than filling the memory.
constexpr std::size_t max_unpacked_size = 32 * 1024 * 1024;

// Inflates a gzip stream 16 KB of output at a time. Window bits of 16 + MAX_WBITS make zlib expect
// a gzip header and trailer rather than a bare zlib stream. It returns nothing when setup fails,
// when the data is corrupt or cut short, or when the unpacked text grows past max_unpacked_size.
std::optional<std::string> gunzip(const std::string& packed) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char buffer[16384];
  int rc = Z_OK;
  // Z_STREAM_END ends the loop normally. Any other code besides Z_OK, such as Z_BUF_ERROR on
  // truncated input, breaks out before appending.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    text.append(buffer, sizeof buffer - stream.avail_out);
    // Setting rc both stops the loop and fails the Z_STREAM_END check below, so an oversized body
    // is refused, not cut short. The check runs after appending, so the text can reach up to 16 KB
    // past the limit first.
    if (text.size() > max_unpacked_size) rc = Z_MEM_ERROR;
  }
  // This runs on every path after a successful init, so zlib's state is always released.
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  return text;
}

// The JSON of a capture request in whichever of its encodings it came, or a message saying why not.
std::optional<Json> capture_payload(const httplib::Request& request, std::string& problem) {
  std::string text = request.body;
  // A body starting with gzip's two magic bytes is unpacked even without compression=gzip-js.
  const bool gzipped = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
                       static_cast<unsigned char>(text[1]) == 0x8b;
  // With compression=gzip-js the body is unpacked even when the magic bytes are absent; then
  // gunzip fails and the request gets a 400.
  if (request.get_param_value("compression") == "gzip-js" || gzipped) {
    auto unpacked = gunzip(text);
    if (!unpacked) {
      problem = "the body is not valid gzip";
      return std::nullopt;
    }
    text = std::move(*unpacked);
  } else if (text.starts_with("data=")) {
    httplib::Params fields;
    httplib::detail::parse_query_text(text, fields);
    const std::string data = fields.find("data") == fields.end() ? "" : fields.find("data")->second;
    // Decoded bytes never outnumber the base64 characters, so data.size() is enough room; length
    // then shrinks the buffer to the real size. Newlines, carriage returns and spaces in the
    // base64 are skipped.
    std::string decoded(data.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), data.data(),
                          data.size(), "\n\r ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      problem = "the data field is not base64";
      return std::nullopt;
    }
    decoded.resize(length);
    text = std::move(decoded);
  }
  // With exceptions off, bad JSON yields a discarded value instead of a throw.
  Json payload = Json::parse(text, nullptr, false);
  if (payload.is_discarded()) {
    problem = "the body is not JSON";
    return std::nullopt;
  }
  return payload;
}

// The events of a payload: one event, an array of them, or {batch: [...]}.
Json events_of(const Json& payload) {
  // An array is returned whole, even with non-object elements; capture refuses those later. An
  // object with neither batch nor event yields no events, so a keyed request stores nothing yet
  // still gets 200.
  if (payload.is_array()) return payload;
  if (payload.is_object() && payload.contains("batch") && payload["batch"].is_array())
    return payload["batch"];
  if (payload.is_object() && payload.contains("event")) return Json::array({payload});
  return Json::array();
}

// The project key a request names: the payload's `api_key` or `token`, else the events' own tokens.
std::vector<std::string> keys_of(const Json& payload, const Json& events) {
  // Keys on the payload itself win, and the events' tokens are then not read. Both fields may be
  // collected: {api_key:"k", token:"k"} gives two keys, each checked.
  std::vector<std::string> keys;
  if (payload.is_object()) {
    for (const char* field : {"api_key", "token"}) {
      if (payload.contains(field) && payload[field].is_string()) keys.push_back(payload[field]);
    }
  }
  if (!keys.empty()) return keys;
  // Each event adds its api_key and its properties.token if they are strings. An event with
  // neither adds nothing, so a batch passes when only some events carry a key.
  for (const auto& event : events) {
    if (!event.is_object()) continue;
    if (event.contains("api_key") && event["api_key"].is_string()) keys.push_back(event["api_key"]);
    const Json properties = event.value("properties", Json::object());
    if (properties.is_object() && properties.contains("token") && properties["token"].is_string()) {
      keys.push_back(properties["token"]);
    }
  }
  return keys;
}

// Only status 401 is typed authentication_error; every other status is validation_error.
void posthog_error(httplib::Response& response, int status, const std::string& code,
                   const std::string& detail) {
  reply_json(response, status,
             {{"type", status == 401 ? "authentication_error" : "validation_error"},
              {"code", code},
              {"detail", detail}});
}

// Every check runs before anything is written: parse, then a key exists, then each key matches,
// then each event has a name. A batch with one bad event is therefore stored not at all. An empty
// event list passes and stores nothing.
void capture(Services& services, const httplib::Request& request, httplib::Response& response) {
  std::string problem;
  const auto payload = capture_payload(request, problem);
  if (!payload) {
    posthog_error(response, 400, "invalid_payload", "Malformed request data: " + problem + ".");
    return;
  }
  const Json events = events_of(*payload);
  const auto keys = keys_of(*payload, events);
  if (keys.empty()) {
    posthog_error(response, 401, "invalid_api_key",
                  "API key not found. Send the project key as api_key or in each event's properties.token.");
    return;
  }
  for (const auto& key : keys) {
    if (key != services.settings.analytics_key) {
      posthog_error(response, 401, "invalid_api_key",
                    "Project API key invalid: it is not the key of this collector's project.");
      return;
    }
  }
  for (const auto& event : events) {
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
      posthog_error(response, 400, "invalid_payload", "Every event needs a name (\"event\").");
      return;
    }
  }
  // One timestamp serves the whole batch.
  const std::int64_t now = now_seconds();
  services.store.transaction([&] {
    for (const auto& event : events) {
      const Json properties = event.value("properties", Json::object());
      // The top-level string distinct_id comes first. Otherwise properties.distinct_id is used,
      // with non-strings dumped as JSON (42 becomes "42"). Without either, the value is the empty
      // string, since the column is NOT NULL.
      std::string distinct_id = event.contains("distinct_id") && event["distinct_id"].is_string()
                                    ? event["distinct_id"].get<std::string>()
                                    : "";
      if (distinct_id.empty() && properties.is_object() && properties.contains("distinct_id")) {
        distinct_id = properties["distinct_id"].is_string() ? properties["distinct_id"].get<std::string>()
                                                            : properties["distinct_id"].dump();
      }
      services.store.exec(
          "INSERT INTO analytics_events (event, distinct_id, body, received_at, path) VALUES (?, ?, ?, ?, ?)",
          {event["event"].get<std::string>(), distinct_id, event.dump(), now, request.path});
    }
  });
  reply_json(response, 200, {{"status", 1}});
}

// The request is ignored; the same fixed reply serves both GET and POST.
void flags(const httplib::Request&, httplib::Response& response) {
  // No feature flags here; the shape is what posthog-js reads when it asks anyway.
  reply_json(response, 200,
             {{"featureFlags", Json::object()},
              {"flags", Json::object()},
              {"featureFlagPayloads", Json::object()},
              {"errorsWhileComputingFlags", false},
              {"sessionRecording", false},
              {"supportedCompression", Json::array({"gzip", "gzip-js"})}});
}

}  // namespace

void add_analytics(httplib::Server& server, Services& services) {
  // The table is created through the store's migration named "analytics".
  services.store.migrate("analytics",
                         {
                             "CREATE TABLE analytics_events (id INTEGER PRIMARY KEY, event TEXT NOT NULL, "
                             "distinct_id TEXT NOT NULL, body TEXT NOT NULL, "
                             "received_at INTEGER NOT NULL, path TEXT NOT NULL)",
                         });
  // The handler holds services by reference, so services must outlive the server.
  const auto handler = [&services](const httplib::Request& request, httplib::Response& response) {
    capture(services, request, response);
  };
  // httplib routes are regular expressions, so "/?" accepts each path with or without a trailing
  // slash.
  for (const char* path : {"/e/?", "/batch/?", "/i/v0/e/?", "/capture/?", "/track/?"})
    server.Post(path, handler);
  for (const char* path : {"/decide/?", "/flags/?"}) {
    server.Post(path, flags);
    server.Get(path, flags);
  }

  server.Get("/standin/events", [&services](const httplib::Request& request, httplib::Response& response) {
    // An empty or absent event parameter makes "? = ''" true and returns every event. Otherwise
    // only events of that name match, which is why the name is bound twice.
    const std::string name = request.get_param_value("event");
    const auto rows = services.store.query(
        "SELECT body, received_at FROM analytics_events WHERE ? = '' OR event = ? ORDER BY id", {name, name});
    Json events = Json::array();
    for (const auto& row : rows) {
      // Rows whose stored body no longer parses are skipped. Each returned event gains receivedAt
      // in Unix seconds.
      Json event = Json::parse(row.text(0), nullptr, false);
      if (event.is_discarded()) continue;
      event["receivedAt"] = row.integer(1);
      events.push_back(std::move(event));
    }
    reply_json(response, 200, events);
  });

  server.Get("/standin/analytics", [&services](const httplib::Request&, httplib::Response& response) {
    // SQLite's datetime with 'unixepoch' renders the stored seconds as UTC text for the page.
    const auto rows = services.store.query(
        "SELECT event, distinct_id, body, datetime(received_at, 'unixepoch') FROM analytics_events "
        "ORDER BY id DESC LIMIT 500");
    std::string body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Analytics events"
        "</title><style>body{font:15px/1.4 system-ui,sans-serif;margin:2rem}td{vertical-align:top;"
        "padding:.3rem .6rem;border-top:1px solid #ddd}pre{margin:0;white-space:pre-wrap}</style>"
        "</head><body><h1>Analytics events</h1><p>Newest first, at most 500.</p>";
    if (rows.empty()) {
      body += "<p>No event arrived yet.</p>";
    } else {
      body += "<table><tr><th>received (UTC)</th><th>event</th><th>distinct id</th><th>properties</th></tr>";
      for (const auto& row : rows) {
        // A body that is not an object with properties shows an empty cell. The properties are
        // dumped with two-space indentation for the pre block.
        const Json event = Json::parse(row.text(2), nullptr, false);
        const std::string properties =
            event.is_object() && event.contains("properties") ? event["properties"].dump(2) : "";
        // Every cell is escaped, since event names, ids and properties are whatever the clients
        // sent.
        body += "<tr><td>" + html_escape(row.text(3)) + "</td><td>" + html_escape(row.text(0)) + "</td><td>" +
                html_escape(row.text(1)) + "</td><td><pre>" + html_escape(properties) + "</pre></td></tr>";
      }
      body += "</table>";
    }
    response.set_content(body + "</body></html>", "text/html; charset=utf-8");
  });
}

}  // namespace hosted
