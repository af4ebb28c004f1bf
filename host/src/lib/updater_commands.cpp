/*
 * Registers the page's four update commands on the bridge and forwards download progress to the
 * page as "updater-progress" events. Every command first goes through with_updater, which refuses
 * at once when there is no updater. A check records the release it found in UpdateState; a
 * download needs that release and keeps the verified result; an install takes that result back
 * out; download-and-install needs only the found release. The handlers capture the bridge and the
 * state by reference, so both must outlive every answer still pending.
 */
#include "updater_commands.hpp"

namespace tessary {
namespace {

using Json = Bridge::Json;

// Progress in the page's terms: {kind: "started", contentLength}, {kind: "progress", chunkLength},
// {kind: "finished"}.
Json progress_payload(const update::Notice& notice) {
  if (const auto* started = std::get_if<update::Started>(&notice)) {
    // An unknown total length reaches the page as null rather than being left out of the object.
    Json length = started->content_length ? Json(*started->content_length) : Json(nullptr);
    return {{"kind", "started"}, {"contentLength", length}};
  }
  if (const auto* progress = std::get_if<update::Progress>(&notice)) {
    return {{"kind", "progress"}, {"chunkLength", progress->chunk_length}};
  }
  // Any notice that is neither Started nor Progress is reported as finished.
  return {{"kind", "finished"}};
}

// Runs `action` with the updater, or answers why there is none.
template <typename Action>
void with_updater(UpdateState& state, Bridge::Respond& respond, Action action) {
  // Calling the moved respond answers the call, and the action never runs.
  if (!state.updater) return std::move(respond)({false, "the updater is disabled: " + state.disabled_reason});
  action(*state.updater);
}

// An error text becomes a failed reply; no error becomes success with the JSON text "null".
Bridge::Reply done_reply(const std::optional<std::string>& error) {
  if (error) return {false, *error};
  return {true, "null"};
}

}  // namespace

void register_updater_commands(Bridge& bridge, UpdateState& state) {
  // Copied into both download handlers, so every progress notice becomes a bridge event.
  auto notices = [&bridge](const update::Notice& notice) {
    bridge.emit("updater-progress", progress_payload(notice));
  };

  bridge.add_async("updater_check", [&state](const Json&, Bridge::Respond respond) {
    with_updater(state, respond, [&](Updater& updater) {
      // share() turns the single-use respond into a copyable handle, which is what lets it live
      // inside the updater's callback.
      updater.check([&state, respond = std::move(respond).share()](update::CheckResult result) {
        if (auto* release = std::get_if<update::Release>(&result)) {
          // A newly found release replaces whatever an earlier check found.
          state.found = *release;
          return respond({true, update::to_json(*release).dump()});
        }
        if (auto* failure = std::get_if<update::Failure>(&result)) return respond({false, failure->message});
        // A result that is neither a release nor a failure means there is no update; clearing the
        // release makes a later download refuse.
        state.found.reset();
        respond({true, "null"});
      });
    });
  });

  bridge.add_async("updater_download", [&state, notices](const Json&, Bridge::Respond respond) {
    with_updater(state, respond, [&](Updater& updater) {
      if (!state.found) {
        return std::move(respond)({false, "There is no update to download; check for updates first."});
      }
      updater.download(
          *state.found, notices,
          [&state, respond = std::move(respond).share()](std::variant<VerifiedDownload, update::Failure> r) {
            if (auto* failure = std::get_if<update::Failure>(&r)) return respond({false, failure->message});
            // A new verified download replaces any earlier one that was never installed.
            state.downloaded.emplace(std::move(std::get<VerifiedDownload>(r)));
            respond({true, "null"});
          });
    });
  });

  bridge.add_async("updater_install", [&state](const Json&, Bridge::Respond respond) {
    with_updater(state, respond, [&](Updater& updater) {
      if (!state.downloaded) return std::move(respond)({false, "There is no downloaded update to install."});
      // The download is moved out and cleared before installing, so a second install call is
      // refused instead of reusing it.
      VerifiedDownload download = std::move(*state.downloaded);
      state.downloaded.reset();
      updater.install(std::move(download),
                      [respond = std::move(respond).share()](std::optional<std::string> error) {
                        respond(done_reply(error));
                      });
    });
  });

  bridge.add_async("updater_download_and_install", [&state, notices](const Json&, Bridge::Respond respond) {
    with_updater(state, respond, [&](Updater& updater) {
      if (!state.found)
        return std::move(respond)({false, "There is no update to install; check for updates first."});
      updater.download_and_install(*state.found, notices,
                                   [respond = std::move(respond).share()](std::optional<std::string> error) {
                                     respond(done_reply(error));
                                   });
    });
  });
}

}  // namespace tessary
