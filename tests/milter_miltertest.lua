-- tovrin-milter as Debian's miltertest drives it, with libmilter's own
-- defaults for the offer: the negotiation, macros, ABORT in the middle of
-- a message, several messages on one connection, and QUIT. The shell
-- around it (miltertest_test.sh) starts the milter, guarding reply with
-- example.org's bounces and senders tagged, and defines SOCKET, BROKEN
-- (the same milter with a secret it cannot read), GOOD and FORGED (a
-- bounce tag for bob@example.org and a forged one).

local function check(what, ok)
  if not ok then error(what) end
  mt.echo("  " .. what)
end

local function reply_to(conn, what, result, wanted)
  check(what .. " (" .. tostring(result) .. ")", result == nil and mt.getreply(conn) == wanted)
end

local conn = mt.connect("unix:" .. SOCKET, 40, 0.25)
check("connected", conn ~= nil)
check("negotiated", mt.negotiate(conn, nil, nil, nil) == nil)
check("asks to change the sender and to name its macros",
      mt.test_action(conn, SMFIF_CHGFROM) and mt.test_action(conn, SMFIF_SETSYMLIST))
check("asks for no other action",
      not (mt.test_action(conn, SMFIF_ADDHDRS) or mt.test_action(conn, SMFIF_CHGBODY) or
           mt.test_action(conn, SMFIF_ADDRCPT) or mt.test_action(conn, SMFIF_DELRCPT) or
           mt.test_action(conn, SMFIF_CHGHDRS) or mt.test_action(conn, SMFIF_QUARANTINE)))
check("turns off HELO, headers, body, DATA and unknown commands",
      mt.test_option(conn, SMFIP_NOHELO) and mt.test_option(conn, SMFIP_NOHDRS) and
      mt.test_option(conn, SMFIP_NOBODY) and mt.test_option(conn, SMFIP_NOEOH) and
      mt.test_option(conn, SMFIP_NODATA) and mt.test_option(conn, SMFIP_NOUNKNOWN))
check("keeps CONNECT, MAIL and RCPT",
      not (mt.test_option(conn, SMFIP_NOCONNECT) or mt.test_option(conn, SMFIP_NOMAIL) or
           mt.test_option(conn, SMFIP_NORCPT)))
check("no reply to CONNECT and MAIL, a reply to RCPT",
      mt.test_option(conn, SMFIP_NR_CONN) and mt.test_option(conn, SMFIP_NR_MAIL) and
      not mt.test_option(conn, SMFIP_NR_RCPT))

-- A stranger's message, abandoned in the middle.
check("a client from elsewhere", mt.conninfo(conn, "client.example", "192.0.2.7") == nil)
check("its sender", mt.mailfrom(conn, "<mallory@example.net>") == nil)
reply_to(conn, "reply@ refused with a reply code", mt.rcptto(conn, "<reply@example.org>"), SMFIR_REPLYCODE)
reply_to(conn, "carol@ goes on", mt.rcptto(conn, "<carol@example.org>"), SMFIR_CONTINUE)
check("ABORT in the middle of the message", mt.abort(conn) == nil)

-- The next message on the connection: a bounce.
check("a bounce's null sender", mt.mailfrom(conn, "<>") == nil)
reply_to(conn, "a forged bounce tag refused", mt.rcptto(conn, "<bob+" .. FORGED .. "@example.org>"), SMFIR_REPLYCODE)
reply_to(conn, "a good one goes on", mt.rcptto(conn, "<bob+" .. GOOD .. "@example.org>"), SMFIR_CONTINUE)
reply_to(conn, "its end goes on, untouched", mt.eom(conn), SMFIR_CONTINUE)

-- Another: the macro says the client logged in.
check("the login, as a macro at MAIL", mt.macro(conn, SMFIC_MAIL, "{auth_authen}", "alice") == nil)
check("its sender", mt.mailfrom(conn, "<carol@other.example>") == nil)
reply_to(conn, "reply@ not judged for a client that logged in", mt.rcptto(conn, "<reply@example.org>"),
         SMFIR_CONTINUE)
reply_to(conn, "its end goes on", mt.eom(conn), SMFIR_CONTINUE)
check("QUIT", mt.disconnect(conn) == nil)

-- The milter whose secret cannot be read: the mail of a client that
-- logged in waits, with why.
local broken = mt.connect("unix:" .. BROKEN, 40, 0.25)
check("connected to the milter with a secret it cannot read", broken ~= nil)
check("negotiated", mt.negotiate(broken, nil, nil, nil) == nil)
check("a client from elsewhere", mt.conninfo(broken, "client.example", "192.0.2.7") == nil)
check("logged in", mt.macro(broken, SMFIC_MAIL, "{auth_authen}", "alice") == nil)
check("alice's sender", mt.mailfrom(broken, "<alice@example.org>") == nil)
reply_to(broken, "a recipient", mt.rcptto(broken, "<bob@example.net>"), SMFIR_CONTINUE)
reply_to(broken, "the end of her message: a reply code", mt.eom(broken), SMFIR_REPLYCODE)
check("... 451 4.3.0 and why",
      mt.eom_check(broken, MT_SMTPREPLY, "451", "4.3.0", "unable to read secret: file does not exist"))
check("QUIT", mt.disconnect(broken) == nil)
