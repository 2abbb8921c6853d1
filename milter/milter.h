// The milter protocol, version 6, as Postfix and Sendmail speak it to a
// mail filter, and as tovrin-milter answers it: packets of a 32-bit
// length in network order, a command letter and its data, one record of
// fixed size for each connection. The wire format and what each event
// asks of the rules only; the rules are gate/'s.
//
// tovrin-milter asks for the envelope only: the client (CONNECT), the
// sender (MAIL, with the macro {auth_authen}, the name a client logged in
// with), each recipient (RCPT) and the end of the message. It answers a
// recipient as tovrin-policy does, and at the end of the message gives
// mail the host's users send the envelope sender the outgoing rule makes.
// A client the mail system trusts (one that logged in, the host itself,
// or one from the trusted networks) is not judged. The mail of one that
// logged in and of the host itself (Sendmail's submissions arrive over
// SMTP from the loopback address, Postfix's from the sendmail command as
// if they did) is the host's users', and leaves tagged; a trusted
// network's, a server of one's own relaying, leaves as it came, since no
// one logged in to send it.
#pragma once

#include <stdint.h>

#include "gate/gate_args.h"
#include "support/daemon.h"

// The constants of the protocol, as libmilter's mfdef.h names them.
inline constexpr uint32_t MILTER_VERSION = 6;

// Commands from the mail system (SMFIC_*).
inline constexpr char MILTER_ABORT = 'A';
inline constexpr char MILTER_BODY = 'B';
inline constexpr char MILTER_CONNECT = 'C';
inline constexpr char MILTER_MACRO = 'D';
inline constexpr char MILTER_END_OF_MESSAGE = 'E';
inline constexpr char MILTER_HELO = 'H';
inline constexpr char MILTER_QUIT_NEW_CONNECTION = 'K';
inline constexpr char MILTER_HEADER = 'L';
inline constexpr char MILTER_MAIL = 'M';
inline constexpr char MILTER_END_OF_HEADERS = 'N';
inline constexpr char MILTER_NEGOTIATE = 'O';
inline constexpr char MILTER_QUIT = 'Q';
inline constexpr char MILTER_RCPT = 'R';
inline constexpr char MILTER_DATA = 'T';
inline constexpr char MILTER_UNKNOWN_COMMAND = 'U';

// Replies to it (SMFIR_*).
inline constexpr char MILTER_REPLY_CHANGE_SENDER = 'e';
inline constexpr char MILTER_REPLY_CONTINUE = 'c';
inline constexpr char MILTER_REPLY_CODE = 'y';

// Actions the filter may take (SMFIF_*).
inline constexpr uint32_t MILTER_ACTION_CHANGE_SENDER = 0x40;
inline constexpr uint32_t MILTER_ACTION_MACRO_LISTS = 0x100;

// Steps of the protocol (SMFIP_*): events not sent, and events sent
// without waiting for a reply.
inline constexpr uint32_t MILTER_NO_HELO = 0x2;
inline constexpr uint32_t MILTER_NO_BODY = 0x10;
inline constexpr uint32_t MILTER_NO_HEADERS = 0x20;
inline constexpr uint32_t MILTER_NO_END_OF_HEADERS = 0x40;
inline constexpr uint32_t MILTER_NO_REPLY_HEADER = 0x80;
inline constexpr uint32_t MILTER_NO_UNKNOWN = 0x100;
inline constexpr uint32_t MILTER_NO_DATA = 0x200;
inline constexpr uint32_t MILTER_NO_REPLY_CONNECT = 0x1000;
inline constexpr uint32_t MILTER_NO_REPLY_HELO = 0x2000;
inline constexpr uint32_t MILTER_NO_REPLY_MAIL = 0x4000;
inline constexpr uint32_t MILTER_NO_REPLY_DATA = 0x10000;
inline constexpr uint32_t MILTER_NO_REPLY_UNKNOWN = 0x20000;
inline constexpr uint32_t MILTER_NO_REPLY_END_OF_HEADERS = 0x40000;
inline constexpr uint32_t MILTER_NO_REPLY_BODY = 0x80000;

// Stages of the macro lists (SMFIM_*).
inline constexpr uint32_t MILTER_STAGE_MAIL = 2;

// The longest packet (command and data) a mail system sends without a
// larger size negotiated, which this filter never asks for: a longer one
// ends the connection.
inline constexpr uint32_t MILTER_PACKET_MAX = 1 + 65535;
// The data of a packet kept: the rest is read and dropped, and the packet
// is cut. Room for a macro list and for the longest address the outgoing
// rule tags, in angle brackets.
inline constexpr uint32_t MILTER_KEPT = 8192;
static_assert(MILTER_KEPT > GATE_SENDER_MAX + 2);

// The longest client address and login kept; the rest is cut.
inline constexpr uint32_t MILTER_CLIENT_MAX = 64;
inline constexpr uint32_t MILTER_LOGIN_MAX = 256;

// A connection idle between messages is closed after this many seconds
// unless --idle says otherwise: twice as long as Postfix (smtpd_timeout)
// and Debian's Sendmail (Timeout.command) wait for their client's next
// command, five minutes, so that a session the mail system keeps finds
// its filter still there. Inside a message it is never closed: with the
// body not asked for, the filter hears nothing while the client sends it.
inline constexpr uint64_t MILTER_IDLE_SECONDS = 600;

// The trusted networks named at most.
inline constexpr int MILTER_NETWORKS_MAX = 32;

// A network: an IPv4 address as IPv4-mapped IPv6, and the length of its
// prefix out of 128.
struct milter_network {
  uint8_t address[16];
  uint32_t bits;
};

// tovrin-milter's command line:
//   tovrin-milter [--listen=unix:PATH] [--trusted=NETWORK]... [--idle=SECONDS]
//                 [the rules' options, gate/gate_args.h] secret [mailbox...]
// NETWORK is an address, IPv4 or IPv6, with /BITS or without (one host):
// the networks the mail system trusts besides the host itself, as
// Postfix's mynetworks names them.
struct milter_config : gate_settings {
  const char* listen;  // the Unix socket to bind, where systemd passes none
  milter_network trusted[MILTER_NETWORKS_MAX];
  int trusted_count;
  uint64_t idle;  // seconds a connection may stay idle between messages
};

inline constexpr const char* MILTER_USAGE =
    "usage: tovrin-milter [--listen=unix:PATH] [--trusted=NETWORK]... [--idle=SECONDS] [--delimiters=CHARS] "
    "[--bounce-domain=DOMAIN]... [--tag-domain=DOMAIN]... [--lifetime=SECONDS] [--refuse-untagged-bounces] "
    "[--log-only[=bounces]] secret [mailbox...]";

// Reads the command line into config: null, or what is wrong with it.
const char* milter_args(int argc, char** argv, milter_config* config);

// Reads a network, ADDRESS or ADDRESS/BITS: false where it is not one.
bool milter_network_read(const char* text, milter_network* network);
// Whether the address a mail system gave for its client (IPv4 or IPv6,
// "IPv6:" before it as Sendmail writes it) is in one of the networks.
bool milter_network_holds(const milter_network* networks, int count, const char* address);
// Whether it is this host's own: 127.0.0.1 or ::1.
bool milter_host_itself(const char* address);

// An address from MAIL or RCPT as the client wrote it, in the form the
// rules read, as Postfix hands it to a policy service: without the angle
// brackets and a source route, its local part unquoted ("john
// doe"@example.org as john doe@example.org). Writes at most max bytes to
// out, as much as fits; the length, or max + 1 where it does not fit.
uint32_t milter_address(const char* written, uint32_t len, char* out, uint32_t max);

// One connection: the packet being read, and the state its events left.
struct milter_connection {
  // The packet being read.
  uint8_t header[4];
  uint32_t header_len;
  uint32_t packet_len;  // command and data, from the header
  uint32_t read_len;    // of them so far
  char command;
  char data[MILTER_KEPT + 1];  // NUL after what is kept
  uint32_t data_len;
  bool cut;       // data beyond MILTER_KEPT dropped
  bool broken;    // a length out of bounds: the connection ends
  bool complete;  // the packet is whole

  // What the events so far said.
  bool negotiated;
  uint32_t steps;  // the protocol steps agreed
  char client[MILTER_CLIENT_MAX + 1];
  bool host_itself;  // the client is this host: 127.0.0.1, ::1 or a local socket
  bool trusted;      // ... or in a trusted network
  char login[MILTER_LOGIN_MAX + 1];
  bool in_message;  // from MAIL to the end of the message or ABORT
  char sender[GATE_SENDER_MAX + 1];
  uint32_t sender_len;
  const char* sender_malformed;  // why the sender cannot be judged, or null
  bool sender_cut;               // longer than sender[] holds: never given back
};

// Makes c ready for a new connection, and for the next packet on it.
void milter_connection_open(milter_connection* c);
void milter_packet_start(milter_connection* c);

// Reads bytes into the packet and returns how many it consumed: all of
// them, or fewer when the packet ended (c->complete) before the last.
uint32_t milter_packet_read(milter_connection* c, const char* bytes, uint32_t len);

// Answers a complete packet on out, as the protocol wants it: nothing for
// a macro, ABORT or an event agreed to go without reply. False where the
// connection ends: QUIT, a packet out of bounds, events before the
// negotiation, a mail system that offers less than version 6 with the
// change of sender and macro lists (refused: it cannot be told which
// clients to trust nor tag mail, and its mail waits, by its own default
// action, rather than pass unjudged).
bool milter_answer(milter_connection* c, const milter_config& config, iobuf* out);

// The seconds c may stay silent: config.idle between messages, as long as
// it likes inside one.
int milter_idle_seconds(const milter_connection& c, const milter_config& config);

// The protocol as the daemon runs it on every connection.
daemon_protocol milter_daemon(const milter_config* config);
