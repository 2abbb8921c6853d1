# cmake -DIN=... -DOUT=... -DBINDIR=... -DDATADIR=... -DDOCDIR=... -P this:
# writes IN to OUT with tovrin's /usr paths under the given directories.
file(READ ${IN} text)
string(REPLACE "/usr/bin/tovrin" "${BINDIR}/tovrin" text "${text}")
string(REPLACE "/usr/share/doc/tovrin/" "${DOCDIR}/" text "${text}")
string(REPLACE "/usr/share/tovrin/" "${DATADIR}/tovrin/" text "${text}")
file(WRITE ${OUT} "${text}")
