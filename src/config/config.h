// The station-wide configuration record, filled from init.vel. Every subsystem above the
// configuration reads its settings from here by the key names in lower case; the settings of
// the kernel are in its own record (kernel/kernel_settings.h), which the reader fills too.
#pragma once

#include <cstdint>

namespace velmora {

// An option set from its letters: bit n stands for the letter 'A' + n.
constexpr uint32_t option_letters(const char* letters) {
  uint32_t set = 0;
  for (; *letters; ++letters) set |= uint32_t(1) << (*letters - 'A');
  return set;
}

// The member initialisers are the defaults of the configuration file; a reading starts from
// a default-constructed record.
struct config_t {
  char boxaddress[40] = "MYCALL.#BAY.DEU.EU";  // BOXADDRESS, upper-cased hierarchical address
  char boxcall[7] = "MYCALL";                  // derived: call-sign part of boxaddress
  char boxheader[45] = "Velmora";              // BOXHEADER
  char sysopcall[7] = "ZZ9ZZZ";                // SYSOPCALL
  int16_t sysopbell = 0;
  uint16_t infolife = 999;
  uint16_t userlife = 999;
  uint16_t oldestfwd = 30;
  uint16_t oldestbeacon = 1;
  uint16_t fwdtrace = 0;
  char userpath[29] = "user";  // USERPATH
  char infopath[29] = "info";  // INFOPATH
  uint16_t fwdssid = 8;
  int16_t userquota = 0;
  int16_t usvsense = 0;
  int16_t maxlogins = 0;
  int16_t disable = 1;
  char defprompt[21] = "(%b)-->";
  uint16_t defhelp = 2;
  uint16_t deflines = 0;
  uint16_t deflf = 0;
  uint16_t defswaplf = 2;
  char defcmd[21] = "D";
  // DEFIDIR DEFUDIR DEFILIST DEFULIST DEFIREAD DEFUREAD DEFCHECK DEFPS (the groups of
  // util/options.h)
  uint32_t defopts[8] = {
      option_letters("ADEKLMWYZ"),      option_letters("ADKLMTWYZ"),
      option_letters("ABDJQTWXY"),      option_letters("ABDJQTWXY"),
      option_letters("ABDEILMPRTUWYZ"), option_letters("ABDEILMPRTUWYZ"),
      option_letters("ABDEJLMWY"),      0};
  int16_t mailbeacon = 1;
  int16_t readlock = 0;
  int16_t dosinput = 1;
  int16_t userpw = 1;
  uint16_t remerase = 1;
  uint16_t eraselog = 0;
  int16_t createboard = 1;
  uint32_t maxbids = 8388608;
  uint16_t fwdtimeout = 60;
  uint16_t usrtimeout = 0;
  char mycall[4][10] = {};  // MYCALL list
  int16_t mycalls = 0;      // its count
  uint16_t nopurge = 0;
  int16_t savebroken = 0;
  uint16_t bidoffset = 0;
  int16_t callformat = 0;
  int16_t paclen = 0;
  int16_t minpaclen = 40;
  int16_t maxpaclen = 256;
  int16_t altboardinfo = 0;
  int16_t timeoutwarning = 1;
  int16_t nounknownroute = 0;
  int16_t asklogin = 0;
  int16_t smoothheader = 0;
  int16_t sfonly = 0;
  char m_filter[51] = "off";
  uint16_t oldumail = 0;
  uint16_t ltquery = 0;
  uint16_t defstatus = 0;
  uint16_t tellmode = 2;
  uint16_t holdtime = 0;
  int16_t defrea = 0;
  uint16_t defhold = 0;
  uint16_t crtsave = 0;
  // Fixed values written on save without a key that reads them.
  int16_t tcpiptrace = 0;
  int16_t scrolldelay = 1;  // ticks between window-service passes
  int16_t defhttpsurface = 1;
  int16_t hadrstore = 2;
  // Derived.
  int32_t readtime = 0;  // clock_now at the start of the last reading of init.vel
  // DISABLE is on because the store found the disk full, not because the sysop said so: the
  // store lifts it again once there is room, and init.vel keeps the sysop's 0. Any setting of
  // DISABLE by the sysop clears it.
  bool diskclosed = false;
};

config_t& cfg();

}  // namespace velmora
