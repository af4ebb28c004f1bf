#include "updater.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "config.hpp"
#include "gobject.hpp"
#include "log.hpp"
#include "minisign.hpp"

namespace tessary {
namespace fs = std::filesystem;

namespace update {
namespace {

constexpr const char* kCancelled = "the update was cancelled";
constexpr gsize kChunk = 64 * 1024;

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Pre-release identifiers: numbers compare as numbers and before words; words compare as ASCII text.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  bool a_number = all_digits(a);
  bool b_number = all_digits(b);
  if (a_number && b_number) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string status_text(SoupMessage* message) {
  std::string text = "the update server answered " + std::to_string(soup_message_get_status(message));
  const char* reason = soup_message_get_reason_phrase(message);
  if (reason && *reason) text += std::string(" ") + reason;
  return text;
}

struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

std::string_view view(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  return {static_cast<const char*>(data), size};
}

// GLib answers every asynchronous call exactly once; the continuation it runs keeps what it captured alive.
using Resume = std::function<void(GObject* source, GAsyncResult* result)>;

void resume(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Resume> next(static_cast<Resume*>(data));
  (*next)(source, result);
}

gpointer then(Resume next) {
  return std::make_unique<Resume>(std::move(next)).release();
}

// Runs `work` on a worker thread, then `after` on the calling thread's main context.
void in_thread(std::function<void()> work, std::function<void()> after) {
  struct Steps {
    std::function<void()> work;
    std::function<void()> after;
  };
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        static_cast<Steps*>(g_task_get_task_data(G_TASK(result)))->after();
      },
      nullptr);
  g_task_set_task_data(task, std::make_unique<Steps>(Steps{std::move(work), std::move(after)}).release(),
                       [](gpointer steps) { delete static_cast<Steps*>(steps); });
  g_task_run_in_thread(task, [](GTask* self, gpointer, gpointer steps, GCancellable*) {
    static_cast<Steps*>(steps)->work();
    g_task_return_boolean(self, TRUE);
  });
  g_object_unref(task);
}

// Runs `next` on a later turn of the calling thread's main context, so that callbacks never run inside the
// call that started an operation.
void soon(std::function<void()> next) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::function<void()>>(std::move(next)).release(),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(idle, g_main_context_get_thread_default());
  g_source_unref(idle);
}

std::optional<std::string> unsafe_member(std::string_view listing) {
  for (std::string_view line : split(listing, '\n')) {
    if (line.empty()) continue;
    bool escapes = line.starts_with('/');
    for (std::string_view part : split(line, '/')) escapes = escapes || part == "..";
    if (escapes) return "the update archive is refused: it holds the path " + std::string(line);
  }
  return std::nullopt;
}

// The first line tar wrote about what went wrong.
std::string first_line(std::string_view text) {
  text = trim(text);
  if (text.empty()) return "tar ended with an error";
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  text = trim(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version out;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!identifier(part)) return std::nullopt;
      out.pre_release_.emplace_back(part);
    }
  }
  for (std::string_view part : split(text.substr(0, dash), '.')) {
    std::uint64_t number = 0;
    if (!all_digits(part)) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.numbers_.push_back(number);
  }
  return out;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  std::size_t parts = std::max(a.numbers_.size(), b.numbers_.size());
  for (std::size_t i = 0; i < parts; ++i) {
    std::uint64_t x = i < a.numbers_.size() ? a.numbers_[i] : 0;
    std::uint64_t y = i < b.numbers_.size() ? b.numbers_[i] : 0;
    if (x != y) return x <=> y;
  }
  if (a.pre_release_.empty() != b.pre_release_.empty()) {
    return a.pre_release_.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  std::size_t common = std::min(a.pre_release_.size(), b.pre_release_.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release_[i], b.pre_release_[i]); order != 0) return order;
  }
  return a.pre_release_.size() <=> b.pre_release_.size();
}

nlohmann::json to_json(const Release& release) {
  return {{"version", release.version},
          {"currentVersion", release.current_version},
          {"notes", release.notes},
          {"pubDate", release.pub_date ? nlohmann::json(*release.pub_date) : nlohmann::json(nullptr)}};
}

nlohmann::json to_json(const Notice& notice) {
  if (const auto* started = std::get_if<Started>(&notice)) {
    nlohmann::json length =
        started->content_length ? nlohmann::json(*started->content_length) : nlohmann::json();
    return {{"event", "Started"}, {"data", {{"contentLength", length}}}};
  }
  if (const auto* progress = std::get_if<Progress>(&notice)) {
    return {{"event", "Progress"}, {"data", {{"chunkLength", progress->chunk_length}}}};
  }
  return {{"event", "Finished"}};
}

CheckResult read_manifest(std::string_view body, std::string_view current_text) {
  auto current_version = Version::parse(current_text);
  if (!current_version) return Failure{"the running version is not a version number"};
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return Failure{"the release manifest is not valid JSON"};
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return Failure{"the release manifest names no version"};
  std::string text(trim(version->get<std::string>()));
  auto parsed = Version::parse(text);
  if (!parsed) return Failure{"the release manifest's version \"" + text + "\" is not a version number"};
  if (*parsed <= *current_version) return NoUpdate{};

  Release release;
  release.version = text.starts_with('v') || text.starts_with('V') ? text.substr(1) : text;
  release.current_version = std::string(current_text);
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    release.notes = *notes;
  if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
    release.pub_date = date->get<std::string>();
  }
  auto platforms = manifest.find("platforms");
  const nlohmann::json* platform = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    if (auto found = platforms->find(kPlatform); found != platforms->end() && found->is_object())
      platform = &*found;
  }
  if (!platform) return Failure{std::string("the release has no download for ") + kPlatform};
  auto url = platform->find("url");
  auto signature = platform->find("signature");
  if (url == platform->end() || !url->is_string() || !config::address_origin(url->get<std::string>())) {
    return Failure{"the release's download address is not an http(s) address"};
  }
  if (signature == platform->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    return Failure{"the release has no signature"};
  }
  release.url = *url;
  release.signature = *signature;
  return release;
}

std::optional<std::string> replace_bundle(const fs::path& bundle, const fs::path& staging,
                                          const Rename& given) {
  Rename rename = given ? given : [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str());
  };
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return "the unpacked update cannot be read: " + ec.message();
  std::sort(names.begin(), names.end());
  struct stat info;
  if (::stat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "the application folder " + bundle.string() + " is missing";
  }
  std::string aside_name = (bundle.parent_path() / ".tessary-previous-XXXXXX").string();
  if (!g_mkdtemp_full(aside_name.data(), 0700)) {
    return std::string("the current files cannot be set aside: ") + std::strerror(errno);
  }
  const fs::path aside = aside_name;

  struct Step {
    fs::path target, fresh, old;
    bool old_linked = false;  // the old file also lies in the aside folder, still in place
    bool old_aside = false;   // the old entry was moved into the aside folder
    bool fresh_in = false;
  };
  std::vector<Step> steps;
  std::optional<std::string> failure;
  auto refuse = [&](const std::string& name, int error) {
    failure = "the update cannot replace " + name + ": " + std::strerror(error);
  };
  for (const std::string& name : names) {
    Step step{bundle / name, staging / name, aside / name};
    struct stat old_info, fresh_info;
    if (::lstat(step.fresh.c_str(), &fresh_info) != 0) {
      refuse(name, errno);
      break;
    }
    if (::lstat(step.target.c_str(), &old_info) == 0) {
      // A file is replaced in one rename, with a second link to the old one kept for putting it back; a
      // folder cannot be renamed over, so the old one moves aside first.
      bool folders = S_ISDIR(old_info.st_mode) || S_ISDIR(fresh_info.st_mode);
      if (!folders && ::link(step.target.c_str(), step.old.c_str()) == 0) {
        step.old_linked = true;
      } else if (rename(step.target, step.old) == 0) {
        step.old_aside = true;
      } else {
        refuse(name, errno);
        break;
      }
    }
    if (rename(step.fresh, step.target) != 0) {
      refuse(name, errno);
      steps.push_back(step);
      break;
    }
    step.fresh_in = true;
    steps.push_back(step);
  }

  if (failure) {
    bool restored = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->fresh_in && it->old_linked) {
        if (rename(it->old, it->target) != 0) restored = false;
        continue;
      }
      if (it->fresh_in && rename(it->target, it->fresh) != 0) {
        restored = false;
        continue;
      }
      if (it->old_aside && rename(it->old, it->target) != 0) restored = false;
    }
    if (!restored) {
      return *failure + "; some of the previous files could not be put back and remain in " + aside.string();
    }
  }
  fs::remove_all(aside, ec);
  return failure;
}

// What the updater and its running operations share; an operation keeps it alive until it ends.
struct Core {
  struct Job {
    explicit Job(std::shared_ptr<Core> owner)
        : core(std::move(owner)), cancellable(adopt(g_cancellable_new())) {}
    virtual ~Job() = default;
    bool cancelled() const { return g_cancellable_is_cancelled(cancellable.get()); }

    std::shared_ptr<Core> core;
    GObjectPtr<GCancellable> cancellable;
    bool detached = false;  // the updater is gone: finish quietly
  };

  template <typename T>
  static std::shared_ptr<T> start(const std::shared_ptr<Core>& core) {
    auto job = std::make_shared<T>(core);
    std::erase_if(core->jobs, [](const std::weak_ptr<Job>& entry) { return entry.expired(); });
    core->jobs.push_back(job);
    if (!core->alive) {
      job->detached = true;
      g_cancellable_cancel(job->cancellable.get());
    }
    return job;
  }

  static VerifiedDownload verified(Release release, fs::path file) {
    return VerifiedDownload(std::move(release), std::move(file));
  }

  Updater::Settings settings;
  minisign::PublicKey key;
  GObjectPtr<SoupSession> session;
  std::vector<std::weak_ptr<Job>> jobs;
  bool alive = true;
  bool installing = false;
};

namespace {

using Job = Core::Job;

struct CheckJob : Job {
  using Job::Job;
  void report(CheckResult result) {
    if (detached) return;
    if (std::holds_alternative<Failure>(result) && cancelled()) result = Failure{kCancelled};
    done(std::move(result));
  }

  Updater::CheckDone done;
  GObjectPtr<SoupMessage> message;
};

struct DownloadJob : Job {
  using Job::Job;
  ~DownloadJob() override { discard(); }

  void discard() {
    out.reset();
    if (!file.empty()) ::unlink(file.c_str());
    file.clear();
  }
  void notify(const Notice& notice) {
    if (!detached && notices) notices(notice);
  }
  void fail(const std::string& reason) {
    discard();
    if (detached) return;
    done(Failure{cancelled() ? kCancelled : reason});
  }

  Release release;
  minisign::Signature signature;
  Updater::NoticeHandler notices;
  Updater::DownloadDone done;
  fs::path file;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  GObjectPtr<GOutputStream> out;
  BytesPtr chunk;
};

struct InstallJob : Job {
  using Job::Job;

  std::optional<VerifiedDownload> download;
  Updater::InstallDone done;
  fs::path staging;
  GObjectPtr<GSubprocess> tar;
};

void start_check(const std::shared_ptr<Core>& core, Updater::CheckDone done) {
  auto job = Core::start<CheckJob>(core);
  job->done = std::move(done);
  job->message = adopt(soup_message_new("GET", core->settings.manifest_url.c_str()));
  SoupMessageHeaders* headers = soup_message_get_request_headers(job->message.get());
  soup_message_headers_append(headers, "Accept", "application/json");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_session_send_and_read_async(
      core->session.get(), job->message.get(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        BytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
        if (!body) return job->report(Failure{"the update server cannot be reached: " + error.message()});
        guint status = soup_message_get_status(job->message.get());
        if (status == SOUP_STATUS_NO_CONTENT) return job->report(NoUpdate{});
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return job->report(Failure{status_text(job->message.get())});
        job->report(read_manifest(view(body.get()), job->core->settings.current_version));
      }));
}

void verify_download(const std::shared_ptr<DownloadJob>& job) {
  auto verdict = std::make_shared<std::optional<std::string>>();
  in_thread([key = job->core->key, signature = job->signature, file = job->file,
             verdict] { *verdict = minisign::verify_file(key, signature, file); },
            [job, verdict] {
              if (job->cancelled()) return job->fail(kCancelled);
              if (*verdict) {
                log::app()->warn("update {} refused: {}", job->release.version, **verdict);
                return job->fail(**verdict);
              }
              VerifiedDownload download = Core::verified(job->release, std::exchange(job->file, {}));
              if (!job->detached) job->done(std::move(download));
            });
}

void read_chunk(const std::shared_ptr<DownloadJob>& job) {
  g_input_stream_read_bytes_async(
      job->body.get(), kChunk, G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        job->chunk.reset(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
        if (!job->chunk) return job->fail("the download was interrupted: " + error.message());
        std::string_view piece = view(job->chunk.get());
        if (piece.empty()) {
          job->body.reset();
          g_output_stream_close_async(
              job->out.get(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
              then([job](GObject* stream, GAsyncResult* closed) {
                ErrorSlot failure;
                if (!g_output_stream_close_finish(G_OUTPUT_STREAM(stream), closed, failure.out())) {
                  return job->fail("the update cannot be saved: " + failure.message());
                }
                job->notify(Finished{});
                verify_download(job);
              }));
          return;
        }
        g_output_stream_write_all_async(
            job->out.get(), piece.data(), piece.size(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
            then([job, size = piece.size()](GObject* stream, GAsyncResult* written) {
              ErrorSlot failure;
              if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), written, nullptr,
                                                    failure.out())) {
                return job->fail("the update cannot be saved: " + failure.message());
              }
              job->notify(Progress{size});
              read_chunk(job);
            }));
      }));
}

void start_download(const std::shared_ptr<Core>& core, const Release& release, Updater::NoticeHandler notices,
                    Updater::DownloadDone done) {
  auto job = Core::start<DownloadJob>(core);
  job->release = release;
  job->notices = std::move(notices);
  job->done = std::move(done);
  auto fail_soon = [job](std::string reason) { soon([job, reason] { job->fail(reason); }); };

  // The signature is read first: a release that cannot pass the check is not worth downloading.
  auto signature = minisign::parse_signature(release.signature);
  if (auto* error = std::get_if<minisign::Error>(&signature)) return fail_soon(error->message);
  job->signature = std::get<minisign::Signature>(signature);
  if (job->signature.key_id != core->key.key_id) return fail_soon(minisign::kOtherKey);
  job->message = adopt(soup_message_new("GET", release.url.c_str()));
  if (!job->message || !config::address_origin(release.url)) {
    return fail_soon("the release's download address is not an http(s) address");
  }

  // Beside the bundle, so that unpacking and the final renames stay on one filesystem.
  std::string name = (core->settings.bundle.parent_path() / ".tessary-update-XXXXXX").string();
  int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail_soon(std::string("the update cannot be saved beside the application: ") +
                     std::strerror(errno));
  }
  job->file = name;
  job->out = adopt(g_unix_output_stream_new(fd, TRUE));

  soup_session_send_async(
      core->session.get(), job->message.get(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
        if (!body) return job->fail("the update cannot be downloaded: " + error.message());
        job->body = adopt(body);
        guint status = soup_message_get_status(job->message.get());
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return job->fail(status_text(job->message.get()));
        SoupMessageHeaders* headers = soup_message_get_response_headers(job->message.get());
        std::optional<std::uint64_t> length;
        const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            (!coding || g_ascii_strcasecmp(coding, "identity") == 0)) {
          length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        job->notify(Started{length});
        read_chunk(job);
      }));
}

// Ends an install: the staging folder and the downloaded file go, then the caller hears the outcome.
void finish_install(const std::shared_ptr<InstallJob>& job, std::optional<std::string> error) {
  std::string version = job->download ? job->download->release().version : "";
  job->download.reset();
  job->tar.reset();
  in_thread(
      [staging = std::exchange(job->staging, {})] {
        std::error_code ec;
        if (!staging.empty()) fs::remove_all(staging, ec);
      },
      [job, error, version]() mutable {
        job->core->installing = false;
        if (error) {
          log::app()->warn("update {} not installed: {}", version, *error);
        } else {
          log::app()->info("update {} installed", version);
        }
        if (job->detached) return;
        if (error && job->cancelled()) error = kCancelled;
        job->done(std::move(error));
      });
}

// Runs tar with fixed arguments; `next` gets its standard output when it succeeded.
void run_tar(const std::shared_ptr<InstallJob>& job, const std::vector<std::string>& args,
             std::function<void(std::string_view output)> next) {
  auto launcher = adopt(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  g_subprocess_launcher_setenv(launcher.get(), "LC_ALL", "C", TRUE);
  std::vector<const gchar*> argv{"tar"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  ErrorSlot error;
  job->tar = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
  if (!job->tar) return finish_install(job, "the update cannot be unpacked: " + error.message());
  g_subprocess_communicate_async(
      job->tar.get(), nullptr, job->cancellable.get(), resume,
      then([job, next](GObject* source, GAsyncResult* result) {
        GBytes* out = nullptr;
        GBytes* err = nullptr;
        ErrorSlot failure;
        bool ok = g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, failure.out());
        BytesPtr output(out), errors(err);
        if (!ok) {
          g_subprocess_force_exit(G_SUBPROCESS(source));
          return finish_install(job, "the update cannot be unpacked: " + failure.message());
        }
        if (!g_subprocess_get_successful(G_SUBPROCESS(source))) {
          return finish_install(job,
                                "the update archive cannot be unpacked: " + first_line(view(errors.get())));
        }
        next(view(output.get()));
      }));
}

void swap_in(const std::shared_ptr<InstallJob>& job) {
  struct stat info;
  fs::path program = job->staging / "tessary";
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
    return finish_install(job, "the update does not contain the executable tessary");
  }
  // Once the files are being replaced the work is not interrupted: it ends replaced or put back.
  auto outcome = std::make_shared<std::optional<std::string>>();
  in_thread([bundle = job->core->settings.bundle, staging = job->staging,
             outcome] { *outcome = replace_bundle(bundle, staging); },
            [job, outcome] { finish_install(job, *outcome); });
}

void start_install(const std::shared_ptr<Core>& core, VerifiedDownload download, Updater::InstallDone done) {
  auto job = Core::start<InstallJob>(core);
  job->download.emplace(std::move(download));
  job->done = std::move(done);
  if (core->installing) {
    return soon([job] {
      if (!job->detached) job->done("an update is already being installed");
    });
  }
  core->installing = true;
  soon([job] {
    std::string name = (job->core->settings.bundle.parent_path() / ".tessary-staging-XXXXXX").string();
    if (job->cancelled()) return finish_install(job, kCancelled);
    if (!g_mkdtemp_full(name.data(), 0755)) {
      return finish_install(
          job, std::string("the update cannot be unpacked beside the application: ") + std::strerror(errno));
    }
    job->staging = name;
    std::string archive = job->download->file().string();
    run_tar(job, {"--list", "--gzip", "--absolute-names", "--file", archive},
            [job, archive](std::string_view listing) {
              if (trim(listing).empty()) return finish_install(job, "the update archive is empty");
              if (auto refused = unsafe_member(listing)) return finish_install(job, *refused);
              run_tar(job,
                      {"--extract", "--gzip", "--no-same-owner", "--file", archive, "--directory",
                       job->staging.string()},
                      [job](std::string_view) { swap_in(job); });
            });
  });
}

}  // namespace
}  // namespace update

VerifiedDownload::VerifiedDownload(update::Release release, fs::path file)
    : release_(std::move(release)), file_(std::move(file)) {}

VerifiedDownload::~VerifiedDownload() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

VerifiedDownload::VerifiedDownload(VerifiedDownload&& other) noexcept
    : release_(std::move(other.release_)), file_(std::exchange(other.file_, {})) {}

VerifiedDownload& VerifiedDownload::operator=(VerifiedDownload&& other) noexcept {
  if (this != &other) {
    if (!file_.empty()) ::unlink(file_.c_str());
    release_ = std::move(other.release_);
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

std::variant<std::unique_ptr<Updater>, std::string> Updater::create(Settings settings) {
  if (update::trim(settings.manifest_url).empty()) return std::string("no update address is configured");
  if (!config::address_origin(settings.manifest_url) ||
      !adopt(soup_message_new("GET", settings.manifest_url.c_str()))) {
    return "the update address is not an http(s) address: " + settings.manifest_url;
  }
  auto key = minisign::parse_public_key(settings.public_key);
  if (auto* error = std::get_if<minisign::Error>(&key)) return error->message;
  auto current = update::Version::parse(settings.current_version);
  if (!current) return "the running version \"" + settings.current_version + "\" is not a version number";
  settings.bundle = settings.bundle.lexically_normal();
  if (!settings.bundle.has_filename()) settings.bundle = settings.bundle.parent_path();
  if (!settings.bundle.is_absolute() || !settings.bundle.has_filename()) {
    return "the application folder \"" + settings.bundle.string() + "\" is not an absolute path";
  }

  auto core = std::make_shared<update::Core>();
  core->key = std::get<minisign::PublicKey>(key);
  std::string agent = std::string(config::kProductName) + "/" + settings.current_version;
  core->settings = std::move(settings);
  core->session = adopt(soup_session_new_with_options("user-agent", agent.c_str(), "timeout", 60u, nullptr));
  return std::unique_ptr<Updater>(new Updater(std::move(core)));
}

Updater::Updater(std::shared_ptr<update::Core> core) : core_(std::move(core)) {}

Updater::~Updater() {
  core_->alive = false;
  for (const auto& entry : core_->jobs) {
    if (auto job = entry.lock()) {
      job->detached = true;
      g_cancellable_cancel(job->cancellable.get());
    }
  }
}

const Updater::Settings& Updater::settings() const {
  return core_->settings;
}

void Updater::cancel() {
  for (const auto& entry : core_->jobs) {
    if (auto job = entry.lock()) g_cancellable_cancel(job->cancellable.get());
  }
}

void Updater::check(CheckDone done) {
  update::start_check(core_, std::move(done));
}

void Updater::download(const update::Release& release, NoticeHandler notices, DownloadDone done) {
  update::start_download(core_, release, std::move(notices), std::move(done));
}

void Updater::install(VerifiedDownload download, InstallDone done) {
  update::start_install(core_, std::move(download), std::move(done));
}

void Updater::download_and_install(const update::Release& release, NoticeHandler notices, InstallDone done) {
  update::start_download(core_, release, std::move(notices),
                         [core = core_, done](std::variant<VerifiedDownload, update::Failure> result) {
                           if (auto* failure = std::get_if<update::Failure>(&result))
                             return done(failure->message);
                           update::start_install(core, std::get<VerifiedDownload>(std::move(result)), done);
                         });
}

}  // namespace tessary
