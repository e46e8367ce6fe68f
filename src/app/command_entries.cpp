// The application's command table: every command the pages may call, with
// its arguments, where it runs and the managed state it receives.
#include "app/command_table.hpp"
#include "app/host_image_commands.hpp"
#include "app/inline_commands.hpp"
#include "commands/app.hpp"
#include "commands/app_update.hpp"
#include "platform/shell/managed_state_names.hpp"
#include "commands/catalog.hpp"
#include "commands/catalog_download.hpp"
#include "commands/catalog_stream.hpp"
#include "commands/diagnostics.hpp"
#include "commands/local_videos/clip_export.hpp"
#include "commands/local_videos/download_jobs.hpp"
#include "commands/local_videos/local_videos.hpp"
#include "commands/logs.hpp"
#include "commands/mpv.hpp"
#include "commands/settings.hpp"
#include "commands/settings_export.hpp"
#include "commands/settings_window.hpp"
#include "commands/resource_usage.hpp"
#include "commands/system.hpp"
#include "commands/thumbnail.hpp"
#include "commands/youtube.hpp"
#include "commands/ytdlp.hpp"
#include "logging/log_filter_handle.hpp"
#include "logging/log_manager.hpp"
#include "services/video_state.hpp"
#include "services/youtube/youtube_state.hpp"
#include "tray/tray_menu.hpp"

namespace calyvane::app {

namespace {

namespace sn = state_names;

// These helpers keep the table rows short by pairing an argument's JSON key with the kind it is
// read as. The key and kind given here must match the accessor the row's handler uses later:
// text("key") goes with c.args.text("key"), and opt_u32("page") with c.args.opt_u32("page").
// Rename or retype an argument in both places.
ArgSpec text(std::string_view k) { return {k, ArgKind::Text}; }
// The opt_ kinds are for arguments a call may leave out. Their handlers read them with the opt_
// accessors and either pass the optional on or choose a default themselves.
ArgSpec opt_text(std::string_view k) { return {k, ArgKind::OptText}; }
ArgSpec boolean(std::string_view k) { return {k, ArgKind::Bool}; }
ArgSpec opt_bool(std::string_view k) { return {k, ArgKind::OptBool}; }
ArgSpec u8(std::string_view k) { return {k, ArgKind::U8}; }
ArgSpec opt_u8(std::string_view k) { return {k, ArgKind::OptU8}; }
ArgSpec opt_u32(std::string_view k) { return {k, ArgKind::OptU32}; }
ArgSpec u64(std::string_view k) { return {k, ArgKind::U64}; }
ArgSpec opt_i64(std::string_view k) { return {k, ArgKind::OptI64}; }
ArgSpec number(std::string_view k) { return {k, ArgKind::Number}; }
ArgSpec json_value(std::string_view k) { return {k, ArgKind::Json}; }
// Stores the address of the record type, not a copy, so r must live as long as the table. The
// k...Record constants at namespace scope do; a temporary would leave a dangling pointer. For
// kVideoSettingsRecord the reader wraps a VideoSettings in std::any, the same type
// save_video_settings asks c.args.record for.
ArgSpec record(std::string_view k, const RecordType& r) { return {k, ArgKind::Record, &r}; }
ArgSpec opt_record(std::string_view k, const RecordType& r) { return {k, ArgKind::OptRecord, &r}; }

// What the clip and GIF exports work with: the pages' events, the library and
// the located yt-dlp.
commands::ClipExportEnv clip_export_env(shell::Shell& sh, commands::LocalVideosState& library, VideoState& video) {
  // The env borrows all it is given: the shell by reference, the library and the yt-dlp path by
  // address. A handler that builds one has to keep its library and video handles alive until the
  // export call returns, as both clip handlers do with their locals.
  commands::ClipExportEnv env;
  env.emit = [&sh](std::string_view event, const nlohmann::json& payload) { sh.emit(event, payload); };
  env.library = &library;
  // Points at the path inside VideoState instead of copying it, so a read through the env gives
  // what the state holds at that moment.
  env.ytdlp = &video.ytdlp_path;
  return env;
}

// A Sync handler runs inside dispatch, on the caller's own thread, and dispatch returns only when
// it has finished. Slow work in such a row holds up whoever dispatched the call.
constexpr RunMode sync = RunMode::Sync;
// A Task row is handed to the shell's pool and dispatch returns at once, so the handler runs after
// the caller has moved on. Success or failure reaches the page only through the reply.
constexpr RunMode task = RunMode::Task;

// Each row gives the name, arguments, run mode, required state names and handler, in that order.
// For mpv_set_mute with muted set to true, dispatch finds the row and spawns a job, the job checks
// that kMpvState is registered, then reads the arguments, and only then does the lambda see true
// from c.args.boolean. A missing state is therefore reported ahead of a bad argument. Names should
// be unique: the lookup map is filled with emplace, which keeps the first of two equal names.
std::vector<CommandEntry> build_entries() {
  return {
      // Application core
      {"get_setting", {text("key")}, sync, {},
       [](CommandContext& c) { return commands::get_setting(c.shell, c.args.text("key")); }},
      {"set_setting", {text("key"), json_value("value")}, sync, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // Takes over the answer: c.defer() marks the context as deferred and returns a callback
         // holding its own copy of the reply. From then on the page gets its answer when
         // set_setting calls that callback, not when this lambda returns.
         commands::set_setting(c.shell, c.args.text("key"), c.args.json("value"), c.defer());
         // This null is never sent. run_handler sees the deferred flag and drops the returned
         // value; the line only satisfies the return type.
         return nlohmann::json(nullptr);
       }},
      {"export_all_settings", {}, sync, {}, [](CommandContext& c) { return commands::export_all_settings(c.shell); }},
      {"save_settings_export", {}, sync, {}, [](CommandContext& c) { return commands::save_settings_export(c.shell); }},
      {"import_settings", {json_value("settings")}, sync, {},
       [](CommandContext& c) { return commands::import_settings(c.shell, c.args.json("settings")); }},
      {"reset_all_settings", {}, sync, {}, [](CommandContext& c) { return commands::reset_all_settings(c.shell); }},
      {"get_settings_path", {}, sync, {}, [](CommandContext& c) { return commands::get_settings_path(c.shell); }},
      {"get_theme", {}, sync, {}, [](CommandContext& c) { return get_theme(c.shell); }},
      {"save_video_settings", {record("settings", kVideoSettingsRecord)}, sync, {},
       [](CommandContext& c) { return save_video_settings(c.shell, c.args.record<VideoSettings>("settings")); }},
      {"set_last_video", {record("videoInfo", kLastVideoInfoRecord)}, sync, {},
       [](CommandContext& c) { return set_last_video(c.shell, c.args.record<LastVideoInfo>("videoInfo")); }},
      {"get_video_backend", {}, sync, {}, [](CommandContext& c) { return get_video_backend(c.shell); }},
      {"logs_get", {opt_record("filter", kLogFilterRecord)}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The name in the row's state list was checked by run_handler before the arguments were
         // read. This second lookup goes by type and gives the handler the object itself; the name
         // and the type in a row must therefore refer to the same state.
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_get(*m, c.args.opt_record<LogFilter>("filter"));
       }},
      {"logs_clear", {}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_clear(*m);
       }},
      {"logs_get_modules", {}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_get_modules(*m);
       }},
      {"logs_get_stats", {}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_get_stats(*m);
       }},
      {"logs_get_levels", {}, sync, {sn::kLogManager}, [](CommandContext&) { return logs_get_levels(); }},
      {"logs_get_level", {}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_get_level(*m);
       }},
      {"logs_set_level", {text("level")}, sync, {sn::kLogManager, sn::kLogFilterHandle},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // Both states are named in the row, so if either is absent the call fails before its
         // arguments are read and no level is changed.
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         CALYVANE_TRY(auto h, c.shell.state_of<LogFilterHandle>());
         return logs_set_level(*m, *h, c.args.text("level"));
       }},
      {"logs_open_folder", {}, task, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The only logs_ command that runs on the pool; the others answer within dispatch.
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         return logs_open_folder(*m);
       }},
      {"diagnostics_bundle", {}, sync, {sn::kLogManager},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto m, c.shell.state_of<LogManager>());
         // The log manager serves only to give its folder here; the bundle is built from the
         // inputs derived from that path, not from the manager object.
         return diagnostics_bundle(diagnostics_inputs_for(m->logs_dir()));
       }},

      // Wallpaper host and desktop attachment
      {"open_frames_folder", {}, sync, {}, [](CommandContext& c) { return open_frames_folder(c.shell); }},
      {"list_seed_thumbs", {}, sync, {}, [](CommandContext& c) { return list_seed_thumbs(c.shell); }},
      {"latest_saved_frame", {}, sync, {}, [](CommandContext& c) { return latest_saved_frame(c.shell); }},

      // Wallpaper content and playback
      {"get_app_mode", {}, sync, {}, [](CommandContext&) { return commands::get_app_mode(); }},
      {"set_app_mode", {text("mode")}, sync, {},
       [](CommandContext& c) { return commands::set_app_mode(c.shell, c.args.text("mode")); }},
      {"get_video_settings", {}, sync, {}, [](CommandContext&) { return commands::get_video_settings(); }},
      {"get_last_video", {}, sync, {}, [](CommandContext&) { return commands::get_last_video(); }},
      {"set_theme", {text("theme")}, sync, {},
       [](CommandContext& c) { return commands::set_theme(c.args.text("theme")); }},
      {"set_video_backend", {text("backend")}, sync, {},
       [](CommandContext& c) { return commands::set_video_backend(c.args.text("backend")); }},
      {"is_splash_enabled", {}, sync, {}, [](CommandContext&) { return commands::is_splash_enabled(); }},
      {"set_splash_enabled", {boolean("enabled")}, sync, {},
       [](CommandContext& c) { return commands::set_splash_enabled(c.args.boolean("enabled")); }},
      {"mpv_check_available", {}, task, {}, [](CommandContext&) { return Result<nlohmann::json>(commands::mpv_check_available()); }},
      {"mpv_get_version", {}, task, {}, [](CommandContext&) { return commands::mpv_get_version(); }},
      {"mpv_launch", {text("videoPath"), opt_i64("workerHwnd"), opt_text("quality")}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The player state is required: it is named in the row, and without it there is nothing
         // to launch with.
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         // VideoState is optional for a launch. It is absent from the row's state list and fetched
         // with try_get, so a shell without it still launches, with a null pointer going into the
         // launch env. The local handle stays in scope until mpv_launch has returned.
         auto video = c.shell.state().try_get<VideoState>();
         // workerHwnd and quality go on as optionals, so what an absent one means is decided in
         // mpv_launch and not in this row.
         return commands::mpv_launch(*s, commands::product_video_launch_env(video.get()), c.args.text("videoPath"),
                                     c.args.opt_i64("workerHwnd"), c.args.opt_text("quality"));
       }},
      {"mpv_pause", {}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_pause(*s);
       }},
      {"mpv_resume", {}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_resume(*s);
       }},
      {"mpv_stop", {}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_stop(*s);
       }},
      {"mpv_seek", {number("seconds")}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_seek(*s, c.args.number("seconds"));
       }},
      {"mpv_set_volume", {u8("volume")}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         // An 8-bit unsigned value can hold 0 to 255, and it is passed on exactly as read; this
         // row applies no narrower limit.
         return commands::mpv_set_volume(*s, c.args.u8("volume"));
       }},
      {"mpv_set_mute", {boolean("muted")}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_set_mute(*s, c.args.boolean("muted"));
       }},
      {"mpv_set_loop", {boolean("loopEnabled")}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_set_loop(*s, c.args.boolean("loopEnabled"));
       }},
      {"mpv_get_playback", {}, task, {sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<mpv::MpvState>());
         return commands::mpv_get_playback(*s);
       }},

      // Local video library
      {"get_all_local_videos", {}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::get_all_local_videos(*s);
       }},
      {"add_local_file", {text("filePath")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::add_local_file(*s, c.args.text("filePath"));
       }},
      {"import_local_file", {text("filePath")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::import_local_file(*s, c.args.text("filePath"));
       }},
      {"delete_local_video", {text("id"), opt_bool("deleteFromDisk")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         // Removing the file itself must be asked for. A call that gives only an id arrives here
         // with an empty optional, which value_or turns into false; only an explicit
         // deleteFromDisk of true passes true.
         return commands::delete_local_video(*s, c.args.text("id"), c.args.opt_bool("deleteFromDisk").value_or(false));
       }},
      {"toggle_local_video_favorite", {text("id")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::toggle_local_video_favorite(*s, c.args.text("id"));
       }},
      {"get_local_videos_folder", {}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::get_local_videos_folder(*s);
       }},
      {"get_local_video_roots", {}, sync, {}, [](CommandContext&) { return commands::get_local_video_roots(); }},
      {"add_local_video_root", {text("path")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::add_local_video_root(*s, c.args.text("path"));
       }},
      {"remove_local_video_root", {text("path")}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::remove_local_video_root(*s, c.args.text("path"));
       }},
      {"open_local_videos_folder", {}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::open_local_videos_folder(*s);
       }},
      {"check_ffmpeg_available", {}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::check_ffmpeg_available(*s);
       }},
      {"scan_local_videos_folder", {}, task, {sn::kLocalVideosState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<commands::LocalVideosState>());
         return commands::scan_local_videos_folder(*s);
       }},
      {"save_local_clip",
       {text("url"), text("startTime"), text("endTime"), text("title"), opt_text("quality"), opt_text("downloadId")},
       task, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // This row lists no state names, so run_handler checks none and the lookups here are what
         // report a missing state. The order of errors differs from the rows above as a result: a
         // bad argument is reported first, then a missing library, then a missing VideoState.
         CALYVANE_TRY(auto library, c.shell.state_of<commands::LocalVideosState>());
         CALYVANE_TRY(auto video, c.shell.state_of<VideoState>());
         // The request is filled by position: url, start, end, title, quality, download id. The
         // first four are all text, so swapping two of them would still compile; keep the order in
         // line with the request type. The handler waits for the export's result, which means the
         // pool job lasts as long as the export does.
         CALYVANE_TRY(auto entry,
                      commands::save_local_clip(clip_export_env(c.shell, *library, *video),
                                                {c.args.text("url"), c.args.text("startTime"), c.args.text("endTime"),
                                                 c.args.text("title"), c.args.opt_text("quality"),
                                                 c.args.opt_text("downloadId")}));
         // Reached only with a finished entry, since a failed export has already left through the
         // line above. The page receives the library's JSON form of the new video.
         return nlohmann::json(commands::local_video_json(entry));
       }},
      {"save_local_clip_gif",
       {text("url"), text("startTime"), text("endTime"), text("title"), opt_u32("width"), opt_u8("fps"),
        opt_text("downloadId")},
       task, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto library, c.shell.state_of<commands::LocalVideosState>());
         CALYVANE_TRY(auto video, c.shell.state_of<VideoState>());
         // Filled by position like the clip request, but with width and fps where the clip has its
         // quality. Both are optional and go on unset when the page leaves them out.
         CALYVANE_TRY(auto entry, commands::save_local_clip_gif(
                                      clip_export_env(c.shell, *library, *video),
                                      {c.args.text("url"), c.args.text("startTime"), c.args.text("endTime"),
                                       c.args.text("title"), c.args.opt_u32("width"), c.args.opt_u8("fps"),
                                       c.args.opt_text("downloadId")}));
         // The same JSON form as save_local_clip returns, so a page can handle both results alike.
         return nlohmann::json(commands::local_video_json(entry));
       }},
      {"cancel_local_download", {text("downloadId")}, sync, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The id is the downloadId a page may pass to the two export commands; an export started
         // without one has no id to name here. As a Sync row this runs in dispatch and needs no
         // pool worker, so it can be handled while exports occupy the pool.
         return commands::cancel_local_download(c.args.text("downloadId"));
       }},
      {"show_in_explorer", {text("path")}, task, {},
       [](CommandContext& c) { return commands::show_in_explorer(c.args.text("path")); }},

      // Windows, tray and system
      {"settings_window_is_expanded", {}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         return commands::settings_window_is_expanded(*ui);
       }},
      {"settings_window_expand", {}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         // Expand, collapse and the bounds reset receive the handle itself, while the query, close
         // and guard commands receive only the object behind it. Keep that difference when copying
         // a row.
         return commands::settings_window_expand(c.shell, ui);
       }},
      {"settings_window_collapse", {}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         return commands::settings_window_collapse(c.shell, ui);
       }},
      {"settings_window_reset_popup_bounds", {}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         return commands::settings_window_reset_popup_bounds(c.shell, ui);
       }},
      {"settings_window_close", {}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         return commands::settings_window_close(c.shell, *ui);
       }},
      {"settings_window_mark_playback_guard", {u64("durationMs")}, sync, {sn::kSettingsWindowUiState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto ui, c.shell.state_of<SettingsWindowUiState>());
         // The duration is in milliseconds by its key and unsigned, so a negative time cannot be
         // expressed.
         return commands::settings_window_mark_playback_guard(*ui, c.args.u64("durationMs"));
       }},
      {"get_wallpaper_monitor_mode", {}, sync, {}, [](CommandContext&) { return commands::get_wallpaper_monitor_mode(); }},
      {"set_wallpaper_monitor_mode", {text("mode")}, sync, {},
       [](CommandContext& c) { return commands::set_wallpaper_monitor_mode(c.args.text("mode")); }},
      {"get_resource_usage", {}, task, {}, [](CommandContext&) { return commands::get_resource_usage(); }},
      {"quit_app", {}, sync, {sn::kCleanupCoordinator},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // Quitting depends on the cleanup coordinator. If it is not registered, the call answers
         // with an error and quit_app is never reached.
         CALYVANE_TRY(auto cleanup, c.shell.state_of<commands::CleanupCoordinator>());
         return commands::quit_app(c.shell, cleanup);
       }},
      {"sync_tray_language", {}, sync, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The rebuild gives back no result to pass on. Unlike in the deferred rows, the null
         // below is the real answer, sent once the menu has been rebuilt.
         tray::rebuild_tray_menu(c.shell);
         return nlohmann::json(nullptr);
       }},
      {"check_app_update", {}, task, {}, [](CommandContext& c) { return commands::check_app_update(c.shell); }},
      {"get_pending_update", {}, sync, {}, [](CommandContext&) { return commands::get_pending_update(); }},
      {"install_app_update", {}, sync, {}, [](CommandContext& c) { return commands::install_app_update(c.shell); }},

      // Online wallpaper catalogs
      {"catalog_list_sources", {}, task, {sn::kCatalogState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<sources::CatalogState>());
         return commands::catalog_list_sources(*s);
       }},
      // The catalog commands answer once their work has ended; a wait for a
      // site's rate-limit slot holds no worker meanwhile.
      {"catalog_search", {text("source"), text("query"), opt_u32("page"), opt_text("resolution")}, task,
       {sn::kCatalogState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<sources::CatalogState>());
         // The query is copied into its own string because the arguments belong to run_handler and
         // end with the handler, while the search can go on after this call returns. c.defer()
         // gives the search the callback that will carry its answer, so a path that never calls it
         // would leave the result unreported.
         commands::start_catalog_search(*s, commands::pool_runtime(c.shell.pools()), c.args.text("source"),
                                        std::string(c.args.text("query")), c.args.opt_u32("page"),
                                        c.args.opt_text("resolution"), c.defer());
         // Discarded, because the answer was deferred above; the same holds for the other catalog
         // handlers that call c.defer().
         return nlohmann::json(nullptr);
       }},
      {"catalog_get_featured", {text("source")}, task, {sn::kCatalogState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<sources::CatalogState>());
         commands::start_catalog_get_featured(*s, commands::pool_runtime(c.shell.pools()), c.args.text("source"),
                                              c.defer());
         return nlohmann::json(nullptr);
       }},
      {"catalog_download_wallpaper", {text("source"), text("id")}, task, {sn::kCatalogState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto s, c.shell.state_of<sources::CatalogState>());
         // The library is needed too, though the row names only kCatalogState, so its absence
         // shows up here. This lookup has to come before c.defer(): an error returned now is still
         // sent as the answer, while one returned after deferring would be dropped by run_handler.
         CALYVANE_TRY(auto l, c.shell.state_of<commands::LocalVideosState>());
         // The emit callback below must capture the shell and not c. The context is a local of
         // run_handler and is gone once this handler returns, while the download may still be
         // reporting progress.
         auto& sh = c.shell;
         // The transfer, the file writes, the unpacking and the probe block:
         // they run on the blocking side.
         auto env = commands::product_download_env(
             *l, [&sh](std::string_view event, const nlohmann::json& payload) { sh.emit(event, payload); });
         // Everything the download needs after this handler ends is handed over: the state as its
         // handle and not as a reference, the env by move, and source and id as fresh strings.
         commands::start_catalog_download(s, commands::pool_runtime(sh.pools()), std::move(env),
                                          std::string(c.args.text("source")), std::string(c.args.text("id")),
                                          c.defer());
         return nlohmann::json(nullptr);
       }},
      {"catalog_play_stream", {text("source"), text("id")}, task, {sn::kCatalogState, sn::kMpvState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // Playing a stream needs both the catalog and the player. Both are named in the row, so
         // an absent one is reported before any work starts.
         CALYVANE_TRY(auto s, c.shell.state_of<sources::CatalogState>());
         CALYVANE_TRY(auto m, c.shell.state_of<mpv::MpvState>());
         auto env = commands::product_stream_env(*m);
         // Follows the download's hand-over: state handle, moved env, copied strings and the
         // deferred callback, since resolving the stream can outlast this handler.
         commands::start_catalog_play_stream(s, commands::pool_runtime(c.shell.pools()), std::move(env),
                                             std::string(c.args.text("source")), std::string(c.args.text("id")),
                                             c.defer());
         return nlohmann::json(nullptr);
       }},
      // The fetch and the file writes block: they run on a blocking worker.
      {"cache_thumbnail", {text("url")}, task, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // Taken out as a reference so that the closures below capture the pools and not the
         // context.
         auto& pools = c.shell.pools();
         // An owned copy for the closure, which runs on another worker and should not lean on the
         // argument storage.
         std::string url(c.args.text("url"));
         // The answer is not deferred here: get() makes this pool worker wait for the blocking one
         // and returns its result. An exception coming out of get() would be caught by
         // run_and_answer and sent as a failure.
         return pools
             .run_blocking([&pools, url] {
               // The env receives a way to start further blocking jobs. A prune started through it
               // is a separate job that this handler does not wait for, so the thumbnail's answer
               // does not depend on the prune having ended.
               const auto env = commands::product_thumbnail_env(
                   [&pools](std::function<void()> job) { pools.spawn_blocking(std::move(job), "thumb cache prune"); });
               return commands::cache_thumbnail(url, env);
             })
             .get();
       }},

      // YouTube search and stream extraction
      // The key commands reach the credential store from a blocking worker.
      {"youtube_has_api_key", {}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         // The closure holds its own copy of the handle y and dereferences it on the blocking
         // worker. The task worker waits in get(), so the result comes back as this handler's
         // normal answer. The other two key commands follow the same pattern.
         return c.shell.pools().run_blocking([y] { return commands::youtube_has_api_key(*y); }).get();
       }},
      {"youtube_get_api_key", {}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         return c.shell.pools().run_blocking([y] { return commands::youtube_get_api_key(*y); }).get();
       }},
      {"youtube_set_api_key", {text("apiKey")}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         // Copied so that the closure owns the key text while it runs on the other worker.
         std::string key(c.args.text("apiKey"));
         return c.shell.pools().run_blocking([y, key] { return commands::youtube_set_api_key(*y, key); }).get();
       }},
      {"youtube_search", {text("query"), opt_text("pageToken"), opt_u32("maxResults")}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         // Unlike the key commands, the searches run directly on the task worker without a hop to
         // a blocking one.
         return commands::youtube_search(*y, c.args.text("query"), c.args.opt_text("pageToken"),
                                         c.args.opt_u32("maxResults"));
       }},
      {"youtube_search_no_api", {text("query"), opt_u32("maxResults")}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         // This search takes no page token, so a page can ask for more results only through
         // maxResults.
         return commands::youtube_search_no_api(*y, c.args.text("query"), c.args.opt_u32("maxResults"));
       }},
      {"rutube_search", {text("query"), opt_u32("maxResults")}, task, {sn::kYouTubeState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // The RuTube search works on the YouTube state as well, so it too fails when that state
         // is not registered.
         CALYVANE_TRY(auto y, c.shell.state_of<YouTubeState>());
         return commands::rutube_search(*y, c.args.text("query"), c.args.opt_u32("maxResults"));
       }},
      {"get_video_info", {text("url")}, task, {sn::kVideoState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto v, c.shell.state_of<VideoState>());
         return commands::get_video_info(*v, c.args.text("url"));
       }},
      {"check_ytdlp_available", {}, task, {sn::kVideoState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto v, c.shell.state_of<VideoState>());
         return commands::check_ytdlp_available(*v);
       }},
      {"get_ytdlp_version", {}, task, {sn::kVideoState},
       [](CommandContext& c) -> Result<nlohmann::json> {
         CALYVANE_TRY(auto v, c.shell.state_of<VideoState>());
         return commands::get_ytdlp_version(*v);
       }},
      {"update_ytdlp_now", {}, task, {},
       [](CommandContext& c) -> Result<nlohmann::json> {
         // No early return here, unlike in the rows above: a failed lookup becomes a null pointer
         // and the update is still attempted. That is why the row names no state; adding
         // kVideoState to it would make the command fail where it now runs. v stays in scope
         // during the call, which keeps the raw pointer's source alive.
         auto v = c.shell.state_of<VideoState>();
         return commands::update_ytdlp_now(v ? v->get() : nullptr);
       }},
      {"get_ytdlp_update_status", {}, sync, {}, [](CommandContext&) { return commands::get_ytdlp_update_status(); }},
  };
}

}  // namespace

// Gives every caller the same table. Its name map holds pointers into its own entry list, and Task
// jobs keep such a pointer after dispatch has returned, so the table has to stay in one place,
// unchanged, for as long as jobs can run.
const CommandTable& application_command_table() {
  // Built on the first call, and the language guarantees a single construction even if several
  // threads arrive together. Later calls only return the reference.
  static const CommandTable table(build_entries());
  return table;
}

// False means that no row has this name; the call is then left untouched and unanswered, so the
// caller can still deal with it. True means only that the call was accepted: a missing state, a
// bad argument or a failing handler is reported through the reply. For a Task row the arguments
// have been moved out of call, so do not read them afterwards.
bool dispatch_command(shell::Shell& sh, shell::CommandCall& call) {
  return application_command_table().dispatch(sh, call);
}

}  // namespace calyvane::app
