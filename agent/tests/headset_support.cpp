/*
 * Writes a Node script as the project's node_modules/.bin/vite that answers each request with a
 * text page and echoes bytes over upgraded connections, then makes it executable.
 */
#include "headset_support.hpp"

#include <sys/stat.h>

#include "temp_dir.hpp"

namespace tessary::agent::testing {

void install_standin_vite(const std::filesystem::path& project_folder) {
  const auto vite = project_folder / "node_modules" / ".bin" / "vite";
  // A missing --port or --host makes indexOf return -1, so the script would read args[0] instead.
  write_file(vite, R"(#!/usr/bin/env node
const http = require('http')
const args = process.argv.slice(2)
const port = Number(args[args.indexOf('--port') + 1])
const host = args[args.indexOf('--host') + 1]
const server = http.createServer((req, res) => {
  res.setHeader('content-type', 'text/html')
  res.end('preview of ' + process.cwd() + ' at ' + req.url)
})
server.on('upgrade', (req, socket) => {
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n')
  socket.on('data', (chunk) => socket.write(chunk))
})
server.listen(port, host)
)");
  ::chmod(vite.c_str(), 0755);
}

}  // namespace tessary::agent::testing
