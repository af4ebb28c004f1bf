/*
 * Runs the scene check in a headless browser. A harness page is installed that frames the preview
 * at 1280 × 720 and keeps its messages, and Harness turns each request into a Runtime.evaluate of
 * one of the harness's functions. run_scene_check polls the bridge's scene tree until the node
 * count settles, takes a picture from the bridge or else from a browser screenshot, and may derive
 * a PNG cover. It then replays each fixture through replay_fixture, which scores it with
 * compare_scenes and compare_pixels. take_errors drains console errors and exceptions between
 * steps, and the harness must be installed before any ask, pixels or png call.
 */
#include "preview/scene_check.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <thread>

#include "files/project_layout.hpp"
#include "preview/cdp_pipe.hpp"
#include "preview/scene_compare.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::preview {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// At most this many error lines are recorded; later ones are still taken from the browser but not
// kept.
constexpr std::size_t kErrorsKept = 20;
// Longest line in bytes before one_line cuts it and adds an ellipsis.
constexpr std::size_t kErrorLength = 500;
constexpr std::chrono::seconds kGiveUpAfterErrors{10};
// Page-side waits for the bridge's answers; evaluate adds limits.call to each, so the command
// outlives the page's own timeout, which resolves to null.
constexpr Millis kAskTree{2000};
constexpr Millis kAskPicture{8000};
constexpr Millis kBetweenLooks{500};

// The harness page: the preview in a frame of the workspace's size, the frame's `tessary-xr` messages kept
// in order, `ask` to post one and wait for its answer, and `pixels` to draw a picture at 96 × 96.
constexpr const char* kHarness = R"JS(
(address) => {
  const h = { replies: [] }
  window.__tessary = h
  document.documentElement.style.background = '#000'
  document.body.style.margin = '0'
  const frame = document.createElement('iframe')
  frame.title = 'preview'
  frame.setAttribute('sandbox', 'allow-forms allow-scripts allow-same-origin')
  frame.setAttribute('allow', 'xr-spatial-tracking; accelerometer; gyroscope; magnetometer; fullscreen')
  frame.style.cssText = 'width:1280px;height:720px;border:0;display:block'
  window.addEventListener('message', (event) => {
    if (event.source !== frame.contentWindow) return
    const m = event.data
    if (m && m.type === 'tessary-xr') h.replies.push(m)
  })
  h.ask = (message, ops, timeout) => new Promise((resolve) => {
    const from = h.replies.length
    frame.contentWindow.postMessage({ type: 'tessary-xr', ...message }, '*')
    const end = performance.now() + timeout
    const look = () => {
      const found = h.replies.slice(from).find((m) => ops.includes(m.op))
      if (found) resolve(found)
      else if (performance.now() > end) resolve(null)
      else setTimeout(look, 50)
    }
    look()
  })
  h.pixels = (address) => new Promise((resolve) => {
    const image = new Image()
    image.onload = () => {
      const canvas = document.createElement('canvas')
      canvas.width = 96
      canvas.height = 96
      const context = canvas.getContext('2d', { willReadFrequently: true })
      context.drawImage(image, 0, 0, 96, 96)
      const data = context.getImageData(0, 0, 96, 96).data
      let text = ''
      for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192))
      resolve(btoa(text))
    }
    image.onerror = () => resolve(null)
    image.src = address
  })
  h.png = (address) => new Promise((resolve) => {
    const image = new Image()
    image.onload = () => {
      const canvas = document.createElement('canvas')
      canvas.width = image.naturalWidth
      canvas.height = image.naturalHeight
      canvas.getContext('2d').drawImage(image, 0, 0)
      resolve(canvas.toDataURL('image/png'))
    }
    image.onerror = () => resolve(null)
    image.src = address
  })
  frame.src = address
  document.body.appendChild(frame)
  return true
}
)JS";

// Folds CR and LF into spaces so a multi-line stack fits one transcript line, then cuts the text:
// a 700-byte message becomes its first 500 bytes followed by "…".
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  if (text.size() > kErrorLength) text = text.substr(0, kErrorLength) + "…";
  return text;
}

// Renders one console argument as CDP describes it: a string value as it is, any other value as
// JSON, and an argument without a value by its description, else its type, else empty.
std::string remote_value_text(const Json& value) {
  if (value.contains("value"))
    return value["value"].is_string() ? value["value"].get<std::string>() : value["value"].dump();
  return value.value("description", value.value("type", std::string()));
}

// The error lines of the console and exception events received so far.
void take_errors(CdpBrowser& browser, std::vector<std::string>& errors) {
  // Taking the events removes them from the browser's queue, so each error is reported once across
  // repeated calls.
  const auto events = browser.take_events([](const Json& e) {
    const std::string method = e.value("method", std::string());
    if (method == "Runtime.exceptionThrown") return true;
    return method == "Runtime.consoleAPICalled" && e["params"].value("type", std::string()) == "error";
  });
  for (const Json& event : events) {
    const Json& params = event["params"];
    std::string line;
    if (event["method"] == "Runtime.exceptionThrown") {
      const Json& details = params["exceptionDetails"];
      line =
          "Uncaught " + (details.contains("exception")
                             ? details["exception"].value("description", details.value("text", std::string()))
                             : details.value("text", std::string()));
      // CDP line numbers start at 0, hence the +1; a location is added only when the exception
      // names a non-empty script address.
      if (details.contains("url") && details["url"].is_string() && !details["url"].get<std::string>().empty())
        line += " (" + details["url"].get<std::string>() + ":" +
                std::to_string(details.value("lineNumber", 0) + 1) + ")";
    } else {
      line = "console.error: ";
      bool first = true;
      for (const Json& arg : params.value("args", Json::array())) {
        line += (first ? "" : " ") + remote_value_text(arg);
        first = false;
      }
    }
    // Events past the cap were already taken above and are simply not recorded.
    if (errors.size() < kErrorsKept) errors.push_back(one_line(line));
  }
}

// Decodes standard base64 with libsodium, or gives nothing when the text is not valid base64.
// Every 4 characters give at most 3 bytes, and the 3 extra bytes cover a final partial group; the
// string is then cut to the decoded length.
std::optional<std::string> base64_bytes(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The base64 part of a JPEG or PNG data address.
std::optional<std::string> data_address_bytes(const std::string& address) {
  // Accepts only addresses of the form data:image/…;base64,… and decodes what follows the first
  // comma; anything else, including a non-base64 data address, gives nothing.
  const auto comma = address.find(',');
  if (!address.starts_with("data:image/") || comma == std::string::npos ||
      address.substr(0, comma).find(";base64") == std::string::npos)
    return std::nullopt;
  return base64_bytes(std::string_view(address).substr(comma + 1));
}

// Waits, unless the browser ends or the check is cancelled.
void pause(CdpBrowser& browser, Millis time) {
  // The predicate never matches, so the wait runs the full time and ends in CdpTimeout, which is
  // the expected outcome; any other exception reaches the caller's handlers.
  try {
    browser.wait_event([](const Json&) { return false; }, time);
  } catch (const CdpTimeout&) {
  }
}

// Sends requests to the harness page in one browser session; it holds references to the browser
// and the limits, so both must outlive it.
class Harness {
 public:
  Harness(CdpBrowser& browser, std::string session, const SceneCheckLimits& limits)
      : browser_(browser), session_(std::move(session)), limits_(limits) {}

  // Calls a function of the harness page with JSON arguments, waits for its promise, returns its value.
  Json evaluate(const std::string& expression, Millis timeout) {
    // The command's timeout is the page-side wait plus limits_.call, for example 2000 + 30000 =
    // 32000 ms for a tree request by default. A slow answer therefore comes back as null from the
    // page rather than as a CdpTimeout.
    const Json result = browser_.call(
        "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
        session_, timeout + limits_.call);
    // A script error in the page is raised as CdpCommandError rather than returned as a value.
    if (result.contains("exceptionDetails"))
      throw CdpCommandError("the harness page failed: " + result["exceptionDetails"].dump());
    // A missing value comes back as JSON null, which every caller reads as no answer.
    return result.value("result", Json::object()).value("value", Json());
  }

  Json ask(const Json& message, const std::vector<std::string>& ops, Millis timeout) {
    // Dumped JSON is a valid JavaScript literal, so the message and op list go into the expression
    // as they are; the page resolves with the first later reply whose op is listed.
    return evaluate("window.__tessary.ask(" + message.dump() + ", " + Json(ops).dump() + ", " +
                        std::to_string(timeout.count()) + ")",
                    timeout);
  }

  // The picture at 96 × 96 as RGBA bytes; nothing when it cannot be read.
  std::optional<std::string> pixels(const std::string& address) {
    // When the page could draw the picture, the decoded size is 96 × 96 × 4 = 36864 bytes.
    const Json value = evaluate("window.__tessary.pixels(" + Json(address).dump() + ")", limits_.call);
    if (!value.is_string()) return std::nullopt;
    return base64_bytes(value.get<std::string>());
  }

  // The picture at its own size as a PNG data address; nothing when it cannot be read.
  std::optional<std::string> png(const std::string& address) {
    const Json value = evaluate("window.__tessary.png(" + Json(address).dump() + ")", limits_.call);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }

 private:
  CdpBrowser& browser_;
  std::string session_;
  // Held by reference: the limits given to run_scene_check must outlive the harness.
  const SceneCheckLimits& limits_;
};

// Keeps the top four bits of red, green and blue, so at most 4096 colours are possible and alpha
// is ignored; for example (0x12,0x34,0x56) and (0x1F,0x3A,0x50) both key as 0x135 and count once.
int distinct_colours(const std::string& rgba) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Near colours are one colour: JPEG noise on a blank page is still blank.
    colours.insert(static_cast<std::uint32_t>((static_cast<unsigned char>(rgba[i]) >> 4) << 8 |
                                              (static_cast<unsigned char>(rgba[i + 1]) >> 4) << 4 |
                                              (static_cast<unsigned char>(rgba[i + 2]) >> 4)));
  }
  return static_cast<int>(colours.size());
}

// Replays one fixture in the page and scores it. differs is set when the replay timed out,
// errored, or differs from a golden. An unreadable file or empty recording returns differs false
// with an explanatory summary, so neither fails the check.
FixtureReplay replay_fixture(Harness& harness, const fs::path& project_folder, const std::string& path,
                             const SceneCheckLimits& limits) {
  FixtureReplay out;
  out.path = path;
  const std::string name = fs::path(path).filename().string();
  const auto text = read_file(project_folder / path);
  // Parsing without exceptions gives a discarded value on bad JSON, which the object test below
  // rejects.
  Json fixture = text ? Json::parse(*text, nullptr, false) : Json();
  if (!fixture.is_object()) {
    out.differs = false;
    out.summary = name + " is not a fixture the preview can read";
    return out;
  }
  const Json& recording = recording_of(fixture);
  const Json frames = recording.is_object() ? recording.value("frames", Json()) : Json();
  if (!frames.is_array() || frames.empty()) {
    out.summary = name + " is an empty recording (nothing was captured)";
    return out;
  }
  Json options = Json::object();
  // Replay options are read only from a wrapped fixture; a bare recording is replayed with none.
  for (const char* key : {"mode", "room"}) {
    if (fixture.contains("iwer") && fixture.contains(key) && fixture[key].is_string())
      options[key] = fixture[key];
  }
  // The replay lasts as long as the recording did.
  double length_ms = 0;
  // Each frame's first element is taken as its time in ms. Frames at 1200 and 7200 give 6000 ms,
  // so the default timeout is 126000 ms. The length is never negative and is capped at one hour.
  if (frames.front().is_array() && frames.back().is_array() && !frames.front().empty() &&
      !frames.back().empty() && frames.front()[0].is_number() && frames.back()[0].is_number())
    length_ms = std::max(0.0, frames.back()[0].get<double>() - frames.front()[0].get<double>());
  const Millis timeout = limits.replay + Millis(static_cast<long long>(std::min(length_ms, 3600000.0)));
  const Json reply = harness.ask({{"op", "replay"}, {"recording", recording}, {"options", options}},
                                 {"replayed", "error"}, timeout);
  // A null reply means the page-side wait ran out without a replayed or error answer.
  if (!reply.is_object()) {
    out.differs = true;
    out.summary = "✗ " + name + " did not finish replaying in time";
    return out;
  }
  if (reply.value("op", std::string()) == "error") {
    out.differs = true;
    out.summary = "✗ " + name + " could not be replayed: " + reply.value("message", std::string("error"));
    return out;
  }
  out.scene = reply.contains("scene") ? reply["scene"] : Json();
  out.picture = reply.contains("screenshot") && reply["screenshot"].is_string()
                    ? reply["screenshot"].get<std::string>()
                    : "";

  std::vector<std::string> parts;
  // Goldens exist only in a wrapped fixture; a bare recording just replays and gets the no-golden
  // summary.
  const Json golden_scene = fixture.contains("iwer") ? fixture.value("scene", Json()) : Json();
  const Json golden_picture = fixture.contains("iwer") ? fixture.value("golden", Json()) : Json();
  if (golden_scene.is_array() && out.scene.is_array()) {
    const SceneDifference difference = compare_scenes(golden_scene, out.scene);
    parts.push_back(difference.text());
    if (!difference.pass()) out.differs = true;
  }
  if (golden_picture.is_string() && !out.picture.empty()) {
    // Both pictures are redrawn at 96 × 96 in the page, so compare_pixels receives equal-size
    // buffers whatever their original sizes.
    const auto before = harness.pixels(golden_picture.get<std::string>());
    const auto after = harness.pixels(out.picture);
    if (!before || !after) {
      parts.push_back("✗ bad screenshot");
      out.differs = true;
    } else {
      const PictureDifference difference = compare_pixels(*before, *after);
      parts.push_back(difference.text());
      if (!difference.pass()) out.differs = true;
    }
  }
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : " · ") + part;
  out.summary =
      name + ": " + (parts.empty() ? "replay finished (fixture has no golden scene/image)" : joined);
  return out;
}

}  // namespace

// The error_code overload turns a filesystem failure into false instead of an exception.
bool has_preview_tools(const fs::path& project_folder) {
  std::error_code error;
  return fs::is_regular_file(project_folder / "tessary" / "preview-bridge.js", error);
}

// Returns a reference into fixture, so the document must outlive the result.
const Json& recording_of(const Json& fixture) {
  if (fixture.is_object() && fixture.contains("iwer")) return fixture["iwer"];
  return fixture;
}

std::vector<std::string> fixture_paths(const fs::path& project_folder) {
  std::vector<std::string> out;
  std::error_code error;
  // A missing or unreadable tests/xr folder leaves the iterator at its end and gives an empty
  // list; sorting makes the replay order stable.
  for (const auto& entry : fs::directory_iterator(project_folder / "tests" / "xr", error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".xrrec.json") && entry.is_regular_file(error)) out.push_back("tests/xr/" + name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Only a differing replay that produced a scene or a picture counts; a replay that timed out or
// failed has nothing that could become a golden.
bool SceneCheckResult::baseline_offer() const {
  return std::any_of(fixtures.begin(), fixtures.end(), [](const FixtureReplay& f) {
    return f.differs && (f.scene.is_array() || !f.picture.empty());
  });
}

// The fixtures heading is written once, before the first differing fixture, and left out when none
// differ.
std::string SceneCheckResult::report_for_model() const {
  std::string out = "Result: " + summary + "\n";
  if (!errors.empty()) {
    out += "\nErrors the page reported:\n";
    for (const auto& line : errors) out += "- " + line + "\n";
  }
  bool any = false;
  for (const auto& fixture : fixtures) {
    if (!fixture.differs) continue;
    if (!any) out += "\nXR fixtures whose replay no longer matches what was recorded:\n";
    any = true;
    out += "- " + fixture.summary + "\n";
  }
  return out;
}

SceneCheckResult run_scene_check(const std::string& address, const fs::path& browser_program,
                                 const fs::path& project_folder, llm::CancelToken& cancel,
                                 const SceneCheckLimits& limits) {
  // Every failure inside the try becomes an error line rather than an exception, so the caller
  // always gets a result.
  SceneCheckResult result;
  try {
    CdpBrowser browser(browser_program, cancel);
    const std::string page = browser.open_page(limits.call);
    // Frames from another site (the development server) run in processes of their own.
    browser.follow_frames(page, limits.call);
    // Matches the harness frame's 1280 × 720, so the frame fills the viewport and a screenshot
    // shows only the preview.
    browser.call("Emulation.setDeviceMetricsOverride",
                 {{"width", 1280}, {"height", 720}, {"deviceScaleFactor", 1}, {"mobile", false}}, page,
                 limits.call);
    Harness harness(browser, page, limits);
    // Installs window.__tessary and starts loading the address in the frame; every later harness
    // call depends on this having run.
    harness.evaluate("(" + std::string(kHarness) + ")(" + Json(address).dump() + ")", limits.call);

    // The scene is there once the bridge reports nodes, and whole once their number has held for a while:
    // parts behind suspense (physics, models) come some time after the first frame.
    const auto deadline = Clock::now() + limits.load;
    Json nodes = Json::array();
    std::optional<Clock::time_point> first_error;
    std::optional<Clock::time_point> steady_since;
    for (;;) {
      // Each pass asks for the tree and stops once the count has held for limits.settle or
      // limits.load has passed; otherwise it drains errors and waits kBetweenLooks.
      const Json reply = harness.ask({{"op", "tree"}}, {"tree"}, kAskTree);
      const bool has_nodes = reply.is_object() && reply.contains("nodes") && reply["nodes"].is_array() &&
                             !reply["nodes"].empty();
      if (has_nodes) {
        // Any change in the count restarts the settle clock, and the first non-empty reply always
        // sets it because nodes starts empty. With counts of 3 at 0 s, 5 at 1 s and 5 until 5 s, a
        // settle of 4000 ms stops the loop at about 5 s.
        if (reply["nodes"].size() != nodes.size()) steady_since = Clock::now();
        nodes = reply["nodes"];
        if (Clock::now() >= *steady_since + limits.settle) break;
      }
      if (Clock::now() >= deadline) break;
      take_errors(browser, result.errors);
      // A page that failed as it loaded seldom recovers: it gets a while, not the whole time.
      if (!result.errors.empty() && !first_error) first_error = Clock::now();
      // The early give-up applies only while no nodes have been seen; a scene that appeared still
      // waits to settle despite errors.
      if (nodes.empty() && first_error && Clock::now() >= *first_error + kGiveUpAfterErrors) break;
      pause(browser, kBetweenLooks);
    }
    // If the loop ended on the deadline, this is the last count seen, even if it was still
    // changing.
    result.scene_nodes = static_cast<int>(nodes.size());

    const Json picture = harness.ask({{"op", "picture"}}, {"picture"}, kAskPicture);
    // The bridge's picture is expected as a JPEG data address in its jpeg field; anything else
    // falls back to a CDP screenshot.
    std::string picture_address = picture.is_object() ? picture.value("jpeg", std::string()) : "";
    if (auto bytes = data_address_bytes(picture_address)) {
      result.picture = std::move(*bytes);
    } else {
      const Json shot =
          browser.call("Page.captureScreenshot", {{"format", "jpeg"}, {"quality", 85}}, page, limits.call);
      if (auto bytes = base64_bytes(shot.value("data", std::string()))) {
        result.picture = std::move(*bytes);
        // Rebuilt as a data address, so the colour count and cover below work the same way for
        // either source.
        picture_address = "data:image/jpeg;base64," + shot.value("data", std::string());
      }
    }
    if (!picture_address.empty()) {
      // picture_colours stays 0 when the page cannot draw the picture.
      if (const auto pixels = harness.pixels(picture_address))
        result.picture_colours = distinct_colours(*pixels);
      // A project without a picture gets this one if the check passes; a cover is a PNG.
      if (!fs::exists(project_folder / kCoverFile)) {
        // The page redraws the JPEG on a canvas at its own size to produce PNG bytes.
        if (const auto png = harness.png(picture_address)) {
          // A blank drawing would make a blank picture; better none, which the next check can fill.
          const auto drawn = harness.pixels(*png);
          auto bytes = data_address_bytes(*png);
          // A cover needs more than one 12-bit colour at 96 × 96 and a decodable PNG; it is
          // cleared again below if the check fails.
          if (drawn && distinct_colours(*drawn) > 1 && bytes) result.cover = std::move(*bytes);
        }
      }
    }
    // Collects errors raised while the picture was being taken.
    take_errors(browser, result.errors);

    // Fixtures are replayed only when the scene appeared; otherwise the fixtures list stays empty.
    if (!nodes.empty()) {
      for (const std::string& path : fixture_paths(project_folder)) {
        result.fixtures.push_back(replay_fixture(harness, project_folder, path, limits));
        take_errors(browser, result.errors);
      }
    }
    browser.close();
  } catch (const CdpClosed& closed) {
    if (cancel.cancelled()) {
      result.cancelled = true;
      result.summary = "cancelled";
      return result;
    }
    // Lines added by these handlers are not limited by kErrorsKept.
    result.errors.push_back(std::string("The browser ended during the check: ") + closed.what());
  } catch (const CdpTimeout& timeout) {
    result.errors.push_back(std::string("The browser did not answer in time: ") + timeout.what());
  } catch (const std::exception& failure) {
    result.errors.push_back(std::string("The check could not run the browser: ") + failure.what());
  }
  // A cancel that surfaced as any other exception, or came after the browser closed normally,
  // still gives a cancelled result.
  if (cancel.cancelled()) {
    result.cancelled = true;
    result.summary = "cancelled";
    return result;
  }

  const int differing = static_cast<int>(std::count_if(result.fixtures.begin(), result.fixtures.end(),
                                                       [](const FixtureReplay& f) { return f.differs; }));
  // Unreadable or empty fixtures have differs false, so they do not fail the check.
  result.pass = result.scene_nodes > 0 && result.errors.empty() && differing == 0;
  // A failing check never hands back a cover.
  if (!result.pass) result.cover.clear();
  std::vector<std::string> parts;
  if (result.scene_nodes == 0) {
    parts.push_back("the scene did not appear");
  } else {
    parts.push_back("the scene loaded (" + std::to_string(result.scene_nodes) + " objects)");
  }
  if (!result.errors.empty()) {
    // For example "3 errors, first: Uncaught TypeError: …".
    parts.push_back(std::to_string(result.errors.size()) +
                    (result.errors.size() == 1 ? " error: " : " errors, first: ") + result.errors.front());
  } else if (result.scene_nodes > 0) {
    parts.push_back("no errors");
  }
  if (!result.fixtures.empty()) {
    const int replayed = static_cast<int>(result.fixtures.size());
    if (differing == 0) {
      parts.push_back(std::to_string(replayed) +
                      (replayed == 1 ? " XR fixture replays" : " XR fixtures replay") + " as recorded");
    } else {
      for (const auto& fixture : result.fixtures) {
        if (fixture.differs) parts.push_back(fixture.summary);
      }
    }
  }
  std::string summary;
  for (const auto& part : parts) summary += (summary.empty() ? "" : "; ") + part;
  // one_line also cuts the summary to 500 bytes, which matters when many fixture summaries are
  // listed.
  result.summary = one_line(summary);
  return result;
}

}  // namespace tessary::agent::preview
