# Writes a text file for the Windows download: plain ASCII with CR LF line
# ends, so that every Notepad shows it as it should be; with -DBOM=1 a text
# in another language, in UTF-8 with the byte order mark by which Notepad
# knows UTF-8.
#   cmake -DIN=README.md -DOUT=README.txt -P cmake/windows_text.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
# The few typographic characters the README uses, in ASCII.
string(REPLACE "…" "..." text "${text}")
string(REPLACE "—" "--" text "${text}")
string(REPLACE "–" "-" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(BOM)
  string(ASCII 239 187 191 mark)
  set(text "${mark}${text}")
endif()
file(WRITE "${OUT}" "${text}")
