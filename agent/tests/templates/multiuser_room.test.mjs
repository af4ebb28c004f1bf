// The multi-user template's room server against real WebSocket clients: its own tests (server/room.test.js)
// run in a temporary copy of the template's server and shared code, with the template's `ws` installed there
// from the build's npm cache (TESSARY_NPM_CACHE; the registry fills it on the first run).
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, test } from 'node:test'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const templates = process.env.TESSARY_TEMPLATES_SOURCE ?? path.resolve(here, '../../../templates')
const template = path.join(templates, 'multiuser-developer')
const copy = mkdtempSync(path.join(tmpdir(), 'tessary-room-'))

after(() => rmSync(copy, { recursive: true, force: true }))

test('the room server passes its own tests', () => {
  const manifest = JSON.parse(readFileSync(path.join(template, 'package.json'), 'utf8'))
  assert.ok(manifest.dependencies?.ws, 'the template does not depend on ws')
  cpSync(path.join(template, 'server'), path.join(copy, 'server'), { recursive: true })
  cpSync(path.join(template, 'src', 'room', 'shared.js'), path.join(copy, 'src', 'room', 'shared.js'))
  writeFileSync(
    path.join(copy, 'package.json'),
    JSON.stringify({ private: true, type: manifest.type, dependencies: { ws: manifest.dependencies.ws } }),
  )
  const env = { ...process.env, npm_config_update_notifier: 'false', npm_config_prefer_offline: 'true' }
  if (process.env.TESSARY_NPM_CACHE) env.npm_config_cache = process.env.TESSARY_NPM_CACHE
  const install = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: copy,
    env,
    encoding: 'utf8',
  })
  assert.equal(install.status, 0, `npm install of ws failed:\n${install.stdout}${install.stderr}`)

  const run = spawnSync(process.execPath, ['--test', 'server/'], { cwd: copy, env, encoding: 'utf8' })
  assert.equal(run.status, 0, `the room's tests failed:\n${run.stdout}${run.stderr}`)
})
