// The client side of a daemon's Unix socket, as Exim's ${readsocket} is:
// connect, send the request, shut the write side, read to the end.
#pragma once

#include <string>

// A connected stream socket whose reads give up after 15 s, or -1.
int unix_connect(const std::string& path);

// Sends every byte, or stops at the first failure.
void unix_send(int fd, const std::string& bytes);

// Everything the other end writes until it closes (or 15 s pass).
std::string unix_read_to_end(int fd);

// One request on a connection of its own, as ${readsocket} asks: the
// reply to the end, or "no connection".
std::string readsocket_ask(const std::string& path, const std::string& request);
