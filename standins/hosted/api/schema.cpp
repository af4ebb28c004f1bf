#include "schema.hpp"

namespace hosted::api {

// One statement per step: the store runs each step as a single statement.
const std::vector<std::string>& api_migrations() {
  static const std::vector<std::string> steps{
      R"sql(CREATE TABLE api_teams (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL
))sql",
      R"sql(CREATE TABLE api_team_members (
  team_id TEXT NOT NULL REFERENCES api_teams(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
  joined_at INTEGER NOT NULL,
  seq INTEGER PRIMARY KEY AUTOINCREMENT
))sql",
      R"sql(CREATE TABLE api_team_invitations (
  id TEXT PRIMARY KEY,
  team_id TEXT NOT NULL REFERENCES api_teams(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (team_id, email)
))sql",
      R"sql(CREATE INDEX api_team_invitations_email ON api_team_invitations(email))sql",
      // Experiments: an empty engine or template matches any. `arms` is a JSON array of
      // {"arm", "variant", "prompts"}.
      R"sql(CREATE TABLE api_experiments (
  id TEXT PRIMARY KEY,
  engine TEXT NOT NULL DEFAULT '',
  template TEXT NOT NULL DEFAULT '',
  arms TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1
))sql",
      R"sql(INSERT INTO api_experiments (id, engine, template, arms) VALUES
  ('first-prompt-hints', '', '',
   '[{"arm":"control","variant":"plain","prompts":[]},{"arm":"hints","variant":"hints","prompts":["Start with one object the player can touch.","Say how the scene should feel in a headset."]}]'),
  ('pi-plan-first', 'pi', '',
   '[{"arm":"control","variant":"direct","prompts":[]},{"arm":"plan","variant":"plan-first","prompts":["Before you change files, write a short plan of the steps."]}]'))sql",
      // What arrived from clients, kept as sent, for the test-control reads.
      R"sql(CREATE TABLE api_feedback (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
))sql",
      R"sql(CREATE TABLE api_telemetry (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
))sql",
      R"sql(CREATE TABLE api_error_reports (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
))sql",
      // Run results per template and model that the leaderboard ranks; '' is the row of runs without a
      // template. Seeded with a baseline so that a fresh install has a suggestion; every run summary adds to
      // it.
      R"sql(CREATE TABLE api_leaderboard (
  template TEXT NOT NULL,
  model TEXT NOT NULL,
  runs INTEGER NOT NULL,
  finished INTEGER NOT NULL,
  usd_total REAL NOT NULL,
  PRIMARY KEY (template, model)
))sql",
      R"sql(INSERT INTO api_leaderboard (template, model, runs, finished, usd_total) VALUES
  ('', 'claude-sonnet-4-5', 40, 34, 6.0),
  ('', 'gpt-5-mini', 40, 28, 1.6),
  ('', 'qwen3-coder', 40, 24, 0.8))sql",
      R"sql(CREATE TABLE api_profiles (
  user_id TEXT PRIMARY KEY,
  handle TEXT UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL DEFAULT ''
))sql",
      // Published apps. `status` live, paused or unpublished; `tags` a JSON array, `stores` a JSON object.
      R"sql(CREATE TABLE api_apps (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  slug TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('live', 'paused', 'unpublished')),
  visibility TEXT NOT NULL CHECK (visibility IN ('public', 'private')),
  forkable INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  cover TEXT,
  category TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  stores TEXT NOT NULL DEFAULT '{}',
  build_bytes INTEGER,
  private_key TEXT,
  views INTEGER NOT NULL DEFAULT 0,
  visits_this_month INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
))sql",
      R"sql(CREATE INDEX api_apps_owner ON api_apps(owner_id))sql",
      R"sql(CREATE TABLE api_app_domains (
  app_id TEXT PRIMARY KEY REFERENCES api_apps(id) ON DELETE CASCADE,
  domain TEXT NOT NULL UNIQUE
))sql",
      // The answer the stand-in's DNS check gives for a name: the target of its CNAME record.
      R"sql(CREATE TABLE api_dns_answers (
  domain TEXT PRIMARY KEY,
  target TEXT NOT NULL
))sql",
      // Connected accounts of outside services and the links that add them once confirmed.
      R"sql(CREATE TABLE api_connect_accounts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  app TEXT NOT NULL,
  name TEXT NOT NULL,
  healthy INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
))sql",
      R"sql(CREATE INDEX api_connect_accounts_user ON api_connect_accounts(user_id))sql",
      R"sql(CREATE TABLE api_connect_links (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  app TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
))sql",
      // Community: likes, follows (by account, so a changed handle keeps its followers) and collections.
      R"sql(CREATE TABLE api_likes (
  user_id TEXT NOT NULL,
  app_id TEXT NOT NULL REFERENCES api_apps(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, app_id)
))sql",
      R"sql(CREATE TABLE api_follows (
  user_id TEXT NOT NULL,
  followed_id TEXT NOT NULL,
  PRIMARY KEY (user_id, followed_id)
))sql",
      R"sql(CREATE TABLE api_collections (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL
))sql",
      R"sql(CREATE TABLE api_collection_apps (
  collection_id TEXT NOT NULL REFERENCES api_collections(id) ON DELETE CASCADE,
  app_id TEXT NOT NULL REFERENCES api_apps(id) ON DELETE CASCADE,
  PRIMARY KEY (collection_id, app_id)
))sql",
  };
  return steps;
}

}  // namespace hosted::api
