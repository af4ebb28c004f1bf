/*
 * Runs the updater's three asynchronous operations on the GLib main context: checking the
 * manifest, downloading and verifying a release, and installing it. Each operation is a Job made
 * by Core::start, which registers the job weakly in the shared Core while the job keeps Core
 * alive. Continuations passed through then and resume hold the job's shared_ptr until GLib
 * answers. Blocking work such as signature checks, unpacking, file swaps and folder removal runs
 * on a worker thread through in_thread, and outcomes known at once are delivered later through
 * soon. cancel_all cancels every live job, and detach also marks each one detached so that it ends
 * without calling back.
 */
#include "update_jobs.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "config.hpp"
#include "gobject.hpp"
#include "log.hpp"
#include "update_archive.hpp"
#include "update_bundle.hpp"

namespace tessary {
namespace fs = std::filesystem;

namespace update {
namespace {

// The most bytes asked for in one read of the download body.
constexpr gsize kChunk = 64 * 1024;

std::string status_text(SoupMessage* message) {
  // Gives for example "the update server answered 404 Not Found", or only the number when there is
  // no reason phrase.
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
  // A null GBytes becomes an empty view, which read_chunk treats as the end of the body.
  if (!bytes) return {};
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  return {static_cast<const char*>(data), size};
}

// GLib answers every asynchronous call exactly once; the continuation it runs keeps what it captured alive.
using Resume = std::function<void(GObject* source, GAsyncResult* result)>;

void resume(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the Resume that `then` released, so it and everything it captured are destroyed
  // right after it runs once.
  std::unique_ptr<Resume> next(static_cast<Resume*>(data));
  (*next)(source, result);
}

gpointer then(Resume next) {
  // Ownership passes to the GLib callback data, and only resume frees it, so every `then` must go
  // to a call whose callback is resume.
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
        // Runs on the main context that was current when the task was created, after `work` has
        // returned on the worker.
        static_cast<Steps*>(g_task_get_task_data(G_TASK(result)))->after();
      },
      nullptr);
  // The destroy notify frees the Steps when the task is finalised, after both functions have run.
  g_task_set_task_data(task, std::make_unique<Steps>(Steps{std::move(work), std::move(after)}).release(),
                       [](gpointer steps) { delete static_cast<Steps*>(steps); });
  g_task_run_in_thread(task, [](GTask* self, gpointer, gpointer steps, GCancellable*) {
    static_cast<Steps*>(steps)->work();
    // The boolean is never read; returning it is what queues the completion callback that runs
    // `after`.
    g_task_return_boolean(self, TRUE);
  });
  // Drops the creating reference; the running task keeps its own reference until the completion
  // callback has run.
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
        // One-shot: the source is removed after a single call, and its destroy notify then frees
        // the function.
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::function<void()>>(std::move(next)).release(),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(idle, g_main_context_get_thread_default());
  g_source_unref(idle);
}

}  // namespace

nlohmann::json to_json(const Notice& notice) {
  if (const auto* started = std::get_if<Started>(&notice)) {
    nlohmann::json length =
        started->content_length ? nlohmann::json(*started->content_length) : nlohmann::json();
    return {{"event", "Started"}, {"data", {{"contentLength", length}}}};
  }
  if (const auto* progress = std::get_if<Progress>(&notice)) {
    return {{"event", "Progress"}, {"data", {{"chunkLength", progress->chunk_length}}}};
  }
  // Any notice that is neither Started nor Progress is reported as Finished.
  return {{"event", "Finished"}};
}

// What the updater and its running operations share; an operation keeps it alive until it ends.
struct Core {
  struct Job {
    // Each job gets its own cancellable, so cancelling one operation leaves the others running.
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
    // Expired entries are pruned on each start, so the list only grows with jobs that are still
    // alive.
    std::erase_if(core->jobs, [](const std::weak_ptr<Job>& entry) { return entry.expired(); });
    core->jobs.push_back(job);
    // A job started after detach begins detached and cancelled, so it ends without calling back.
    if (!core->alive) {
      job->detached = true;
      g_cancellable_cancel(job->cancellable.get());
    }
    return job;
  }

  // Called only from verify_download, once the signature check has passed.
  static VerifiedDownload verified(Release release, fs::path file) {
    return VerifiedDownload(std::move(release), std::move(file));
  }

  Settings settings;
  minisign::PublicKey key;
  GObjectPtr<SoupSession> session;
  std::vector<std::weak_ptr<Job>> jobs;
  bool alive = true;
  // Set while an install runs, so a second install is refused instead of running beside it.
  bool installing = false;
};

namespace {

using Job = Core::Job;

struct CheckJob : Job {
  using Job::Job;
  void report(CheckResult result) {
    if (detached) return;
    // While the job is cancelled, any failure it ends with is reported as kCancelled.
    if (std::holds_alternative<Failure>(result) && cancelled()) result = Failure{kCancelled};
    done(std::move(result));
  }

  CheckDone done;
  GObjectPtr<SoupMessage> message;
};

struct DownloadJob : Job {
  using Job::Job;
  // Removes a partial or unverified file if the job ends without handing the file on.
  ~DownloadJob() override { discard(); }

  void discard() {
    out.reset();
    // Clearing the path afterwards makes repeated calls, such as fail followed by the destructor,
    // unlink only once.
    if (!file.empty()) ::unlink(file.c_str());
    file.clear();
  }
  void notify(const Notice& notice) {
    if (!detached && notices) notices(notice);
  }
  void fail(const std::string& reason) {
    discard();
    if (detached) return;
    // A cancelled download reports kCancelled whatever the failure was.
    done(Failure{cancelled() ? kCancelled : reason});
  }

  Release release;
  minisign::Signature signature;
  NoticeHandler notices;
  DownloadDone done;
  fs::path file;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  GObjectPtr<GOutputStream> out;
  BytesPtr chunk;
};

struct InstallJob : Job {
  using Job::Job;

  std::optional<VerifiedDownload> download;
  InstallDone done;
  fs::path staging;
};

}  // namespace

void start_check(const std::shared_ptr<Core>& core, CheckDone done) {
  auto job = Core::start<CheckJob>(core);
  job->done = std::move(done);
  job->message = adopt(soup_message_new("GET", core->settings.manifest_url.c_str()));
  SoupMessageHeaders* headers = soup_message_get_request_headers(job->message.get());
  soup_message_headers_append(headers, "Accept", "application/json");
  // Asks caches for a fresh copy of the manifest.
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_session_send_and_read_async(
      core->session.get(), job->message.get(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        BytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
        if (!body) return job->report(Failure{"the update server cannot be reached: " + error.message()});
        guint status = soup_message_get_status(job->message.get());
        // A 204 reply means there is no update, without reading the manifest.
        if (status == SOUP_STATUS_NO_CONTENT) return job->report(NoUpdate{});
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return job->report(Failure{status_text(job->message.get())});
        // read_manifest compares the manifest against the running version to decide the result.
        job->report(read_manifest(view(body.get()), job->core->settings.current_version));
      }));
}

namespace {

void verify_download(const std::shared_ptr<DownloadJob>& job) {
  auto verdict = std::make_shared<std::optional<std::string>>();
  // The worker gets its own copies of the key, signature and path, so it reads no job state across
  // threads; only the shared verdict passes back.
  in_thread([key = job->core->key, signature = job->signature, file = job->file,
             verdict] { *verdict = minisign::verify_file(key, signature, file); },
            [job, verdict] {
              // Cancellation wins over the verdict, even when the signature was good.
              if (job->cancelled()) return job->fail(kCancelled);
              if (*verdict) {
                log::app()->warn("update {} refused: {}", job->release.version, **verdict);
                return job->fail(**verdict);
              }
              // The file moves into the VerifiedDownload and job->file is left empty, so the job
              // no longer unlinks it; a detached job drops the download, whose destructor removes
              // the file.
              VerifiedDownload download = Core::verified(job->release, std::exchange(job->file, {}));
              if (!job->detached) job->done(std::move(download));
            });
}

void read_chunk(const std::shared_ptr<DownloadJob>& job) {
  g_input_stream_read_bytes_async(
      job->body.get(), kChunk, G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        // An error or cancellation gives null here, while the end of the body gives an empty
        // GBytes.
        job->chunk.reset(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
        if (!job->chunk) return job->fail("the download was interrupted: " + error.message());
        std::string_view piece = view(job->chunk.get());
        if (piece.empty()) {
          // The body is released before the file is closed, since nothing more will be read from
          // it.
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
              // Reads the next chunk only after this write completes, so exactly one read or write
              // is outstanding at a time.
              read_chunk(job);
            }));
      }));
}

}  // namespace

void start_download(const std::shared_ptr<Core>& core, const Release& release, NoticeHandler notices,
                    DownloadDone done) {
  auto job = Core::start<DownloadJob>(core);
  job->release = release;
  job->notices = std::move(notices);
  job->done = std::move(done);
  // Failures found before any I/O still reach `done` on a later turn, never inside start_download
  // itself.
  auto fail_soon = [job](std::string reason) { soon([job, reason] { job->fail(reason); }); };

  auto signature = signature_for(release, core->key);
  if (auto* failure = std::get_if<Failure>(&signature)) return fail_soon(failure->message);
  job->signature = std::get<minisign::Signature>(std::move(signature));
  job->message = adopt(soup_message_new("GET", release.url.c_str()));
  // Covers both an address libsoup cannot parse and one that config::address_origin rejects.
  if (!job->message || !config::address_origin(release.url)) {
    return fail_soon("the release's download address is not an http(s) address");
  }

  // Beside the bundle, so that unpacking and the final renames stay on one filesystem.
  std::string name = (core->settings.bundle.parent_path() / ".tessary-update-XXXXXX").string();
  // Mode 0600 keeps the file private to the user, and O_CLOEXEC keeps its descriptor out of
  // spawned processes.
  int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail_soon(std::string("the update cannot be saved beside the application: ") +
                     std::strerror(errno));
  }
  job->file = name;
  // TRUE hands the descriptor to the stream, which closes it.
  job->out = adopt(g_unix_output_stream_new(fd, TRUE));

  soup_session_send_async(
      core->session.get(), job->message.get(), G_PRIORITY_DEFAULT, job->cancellable.get(), resume,
      then([job](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
        if (!body) return job->fail("the update cannot be downloaded: " + error.message());
        // Held by the job before the status check, so the body of an error reply is also released
        // with the job.
        job->body = adopt(body);
        guint status = soup_message_get_status(job->message.get());
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) return job->fail(status_text(job->message.get()));
        SoupMessageHeaders* headers = soup_message_get_response_headers(job->message.get());
        std::optional<std::uint64_t> length;
        const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
        // A size is given only for a plain Content-Length body with no content coding; otherwise
        // Started carries no length.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            (!coding || g_ascii_strcasecmp(coding, "identity") == 0)) {
          length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        job->notify(Started{length});
        read_chunk(job);
      }));
}

namespace {

// Ends an install: the staging folder and the downloaded file go, then the caller hears the outcome.
void finish_install(const std::shared_ptr<InstallJob>& job, std::optional<std::string> error) {
  // The version is read before the download is reset; it is empty when there was no download.
  std::string version = job->download ? job->download->release().version : "";
  // Resetting the download runs VerifiedDownload's destructor, which deletes the downloaded file.
  job->download.reset();
  in_thread(
      [staging = std::exchange(job->staging, {})] {
        std::error_code ec;
        if (!staging.empty()) fs::remove_all(staging, ec);
      },
      [job, error, version]() mutable {
        // Cleared before the detached check, so the flag is released even when nobody hears the
        // outcome.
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

void swap_in(const std::shared_ptr<InstallJob>& job) {
  // A release without the executable is refused before any bundle file is touched.
  if (auto missing = check_staging(job->staging)) return finish_install(job, *missing);
  // The last point at which cancellation is honoured; after this the swap runs to the end.
  if (job->cancelled()) return finish_install(job, kCancelled);
  // Once the files are being replaced the work is not interrupted: it ends replaced or put back.
  auto outcome = std::make_shared<std::optional<std::string>>();
  // replace_bundle runs with the default rename(2), and no cancellable is passed to it.
  in_thread([bundle = job->core->settings.bundle, staging = job->staging,
             outcome] { *outcome = replace_bundle(bundle, staging); },
            [job, outcome] { finish_install(job, *outcome); });
}

}  // namespace

void start_install(const std::shared_ptr<Core>& core, VerifiedDownload download, InstallDone done) {
  auto job = Core::start<InstallJob>(core);
  job->download.emplace(std::move(download));
  job->done = std::move(done);
  // Refused on a later turn; the job already holds the download, so its file is deleted when the
  // job is dropped.
  if (core->installing) {
    return soon([job] {
      if (!job->detached) job->done("an update is already being installed");
    });
  }
  // Set synchronously, so a second call in the same turn already sees it.
  core->installing = true;
  soon([job] {
    std::string name = (job->core->settings.bundle.parent_path() / ".tessary-staging-XXXXXX").string();
    if (job->cancelled()) return finish_install(job, kCancelled);
    // Mode 0755 so the unpacked files and folders can be read and entered once they are moved into
    // the bundle.
    if (!g_mkdtemp_full(name.data(), 0755)) {
      return finish_install(
          job, std::string("the update cannot be unpacked beside the application: ") + std::strerror(errno));
    }
    job->staging = name;
    auto outcome = std::make_shared<std::optional<std::string>>();
    // The job outlives the worker: `after` holds it too and runs once `work` has returned.
    in_thread([job, archive = job->download->file(), staging = job->staging,
               outcome] { *outcome = unpack(archive, staging, [&job] { return job->cancelled(); }); },
              [job, outcome] {
                if (*outcome) return finish_install(job, *outcome);
                // Only a successful unpack goes on to the swap; a failed one goes through
                // finish_install, which removes the staging folder.
                swap_in(job);
              });
  });
}

std::shared_ptr<Core> make_core(Settings settings, const minisign::PublicKey& key) {
  auto core = std::make_shared<Core>();
  core->key = key;
  // The user agent is the product name, a slash and the running version.
  std::string agent = std::string(config::kProductName) + "/" + settings.current_version;
  core->settings = std::move(settings);
  // Requests through this session time out after 60 seconds.
  core->session = adopt(soup_session_new_with_options("user-agent", agent.c_str(), "timeout", 60u, nullptr));
  return core;
}

const Settings& settings_of(const Core& core) {
  return core.settings;
}

void cancel_all(Core& core) {
  for (const auto& entry : core.jobs) {
    // Only cancels: jobs still call back, and most report kCancelled.
    if (auto job = entry.lock()) g_cancellable_cancel(job->cancellable.get());
  }
}

void detach(Core& core) {
  // Jobs started after this are created detached and cancelled by Core::start.
  core.alive = false;
  for (const auto& entry : core.jobs) {
    if (auto job = entry.lock()) {
      job->detached = true;
      g_cancellable_cancel(job->cancellable.get());
    }
  }
}

}  // namespace update

VerifiedDownload::VerifiedDownload(update::Release release, fs::path file)
    : release_(std::move(release)), file_(std::move(file)) {}

VerifiedDownload::~VerifiedDownload() {
  // A moved-from object has an empty path and deletes nothing.
  if (!file_.empty()) ::unlink(file_.c_str());
}

VerifiedDownload::VerifiedDownload(VerifiedDownload&& other) noexcept
    : release_(std::move(other.release_)), file_(std::exchange(other.file_, {})) {}

VerifiedDownload& VerifiedDownload::operator=(VerifiedDownload&& other) noexcept {
  if (this != &other) {
    // Deletes the file this object held before taking over the other one's file.
    if (!file_.empty()) ::unlink(file_.c_str());
    release_ = std::move(other.release_);
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

}  // namespace tessary
