// The mail system's side of the milter protocol, for the tests and the
// benchmark: packets to send, and the replies read back.
#pragma once

#include <cstdint>
#include <string>

// A 32-bit word in network order.
std::string milter_word(std::uint32_t w);

// A packet: its length, the command, the data.
std::string milter_packet(char command, const std::string& data = "");

// What the milter says where it ended the connection.
inline const std::string MILTER_CLOSED = "(closed)";

// The next reply packet on fd, command and data, or MILTER_CLOSED.
std::string milter_reply(int fd);
