// HELP ZMW: the usage text of each packaging sub-command and the topic
// list (topic 22). Topic ids are the ZMW sub-command ids.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/package/dbgpd.h"
#include "diag/package/dbgpdo.h"
#include "kernel/kgapi.h"

// The content selection of CREATE PACKAGE, ADD and PACK.
#define DBGPDH_SELECT_USAGE \
  "             [INCIDENT <incid> | PROBLEM <prob_id> | PROBLEMKEY <prob_key> |\n" \
  "              SECONDS <seconds> | TIME <start_time> TO <end_time>]\n"

// The arguments ADD and REMOVE share (ADD names two more).
#define DBGPDH_ADD_ARGS \
  "  Arguments:\n" \
  "    <incid>:      ID of incident to add to package contents.\n" \
  "    <prob_id>:    ID of problem to add to package contents.\n" \
  "    <prob_key>:   Problem key to add to package contents.\n"

// The content arguments and the correlation options and notes that the
// CREATE PACKAGE and PACK help texts share.
#define DBGPDH_CONTENT_ARGS \
  "  Arguments:\n" \
  "    <incid>:      ID of incident to use for selecting package contents.\n" \
  "    <prob_id>:    ID of problem to use for selecting package contents.\n" \
  "    <prob_key>:   Problem key to use for selecting package contents.\n" \
  "    <seconds>:    Number of seconds before now for selecting package contents.\n" \
  "    <start_time>: Start of time range to look for incidents in.\n" \
  "    <end_time>:   End of time range to look for incidents in.\n"

// Both topic 1 (CREATE PACKAGE) and topic 24 (PACK) expand this block, so an edit here changes the
// two help texts together. It yields adjacent string literals that the compiler joins with the
// literals around them into one text. For that reason it must hold no comma: one would end the
// text member early and leave an extra initializer that HelpText has no member for. It stays
// separate from DBGPDH_CONTENT_ARGS because PACK puts its <path> argument line between the two.
// The blank lines before and after the block come from the table entries, not from here.
#define DBGPDH_CORRELATE_NOTES \
  "  Options:\n" \
  "    CORRELATE BASIC:   The package will include the incident dumps, and the\n" \
  "                       incident process trace files.\n" \
  "                       Additional incidents can be included automatically,\n" \
  "                       if they share relevant correlation keys.\n" \
  "    CORRELATE TYPICAL: The package will include the incident dumps, and all\n" \
  "                       trace files that were modified in a time window around\n" \
  "                       each incident.\n" \
  "                       Additional incidents can be included automatically,\n" \
  "                       if they share relevant correlation keys, or occurred\n" \
  "                       in a time window around the main incidents.\n" \
  "    CORRELATE ALL:     The package will include the incident dumps, and all\n" \
  "                       trace files that were modified between the first\n" \
  "                       selected incident and the last selected incident.\n" \
  "                       Additional incidents can be included automatically,\n" \
  "                       if they occurred in the same time range.\n" \
  "\n" \
  "  Notes:\n" \
  "    If no package contents are specified (incident, problem, etc), an empty \n" \
  "    package will be created. Files and incidents can be added later.\n" \
  "    If no correlation level is specified, the default level is used.\n" \
  "    The default is normally TYPICAL, but it can be changed using the command\n" \
  "    ZMW SET CONFIGURATION.\n"

namespace {

// One row of the help table, filled by aggregate initialization as {id, text}, so the order of the
// two members has to match the rows below. A row holds just a number and a pointer to a string
// literal, so nothing needs to be allocated or released, and a text stays valid for the whole run
// of the program.
struct HelpText {
  // The key that dbgpdHelpText compares for equality. Rows may stand in whatever order, and ids
  // may have gaps: 3 and 23 have no row, so asking for them gives the same result as an id far out
  // of range. An id should appear once, because the search stops at the first match and a second
  // row with the same id would never be reached. The value 0 has to stay unused, since dbgpdHelp
  // uses it when it has no statement.
  uint32_t topic;
  // The complete text, ready to print, with its own line breaks and its own leading blank line;
  // dbgpdHelp adds nothing before or after it. It must not be null, as a null would look like an
  // unknown topic to dbgpdHelp. A new row also needs its name added by hand to the list in topic
  // 22, because that list is plain text and is not built from the table.
  const char *text;
};

// Trailing blanks inside the texts are part of them.
const HelpText kHelp[] = {
    {1,
     "\n"
     "  Usage:  ZMW CREATE PACKAGE\n"
     DBGPDH_SELECT_USAGE
     "             [CORRELATE BASIC | TYPICAL | ALL]\n"
     "\n"
     "  Purpose: Create a package, and optionally select contents for the package.\n"
     "\n"
     DBGPDH_CONTENT_ARGS
     "\n"
     DBGPDH_CORRELATE_NOTES
     "\n"
     "  Example:\n"
     "    zmw create package incident 861;\n"
     "    zmw create package time '2006-12-31 23:59:59.00 -07:00' to\n"
     "        '2007-01-01 01:01:01.00 -07:00';\n"
     "\n"},
    {2,
     "\n"
     "  Usage:  ZMW ADD\n"
     DBGPDH_SELECT_USAGE
     "             PACKAGE <package_id> \n"
     "\n"
     "  Purpose: Add incidents to an existing package.\n"
     "\n"
     DBGPDH_ADD_ARGS
     "    <seconds>:    Number of seconds before now for adding package contents .\n"
     "    <start_time>: Start of time range to look for incidents in.\n"
     "    <end_time>:   End of time range to look for incidents in.\n"
     "  Example:\n"
     "    zmw add incident 22 package 12\n"
     "\n"},
    {4,
     "\n"
     "  Usage:  ZMW REMOVE\n"
     "             [INCIDENT <incid> | PROBLEM <prob_id> | PROBLEMKEY <prob_key> ]\n"
     "             PACKAGE <package_id> \n"
     "\n"
     "  Purpose: Remove incidents from an existing package. The incidents remain\n"
     "           associated with the package, but will not be included in the\n"
     "           physical package file.\n"
     "\n"
     DBGPDH_ADD_ARGS
     "  Example:\n"
     "     zmw remove incident 22 package 12\n"
     "\n"},
    {5,
     "\n"
     "  Usage:  ZMW SHOW INCIDENTS PACKAGE <package_id> \n"
     "\n"
     "  Purpose: Show incidents included in the specified package.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: The ID of the package to show incidents for.\n"
     "\n"
     "  Example:\n"
     "     zmw show incidents package 12\n"
     "\n"},
    {6,
     "\n"
     "  Usage:  ZMW ADD FILE <file_spec> PACKAGE <pkgid>\n"
     "\n"
     "  Purpose: Add a file to an existing package. The file should be in the same\n"
     "           HVD_BASE as the package.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file and path (full or relative).\n"
     "    <package_id>: The ID of the package to add file to.\n"
     "\n"
     "  Example:\n"
     "    zmw add file <HVD_HOME>/trace/mydb1_tvk_13579.trc package 12\n"
     "\n"},
    {7,
     "\n"
     "  Usage:  ZMW REMOVE FILE <file_spec> PACKAGE <pkgid>\n"
     "\n"
     "  Purpose: Remove a file from an existing package. The file should be in the\n"
     "           same HVD_BASE as the package. The file remains associated with the\n"
     "           package, but will not be included in the physical package file.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file and path (full or relative).\n"
     "    <package_id>: The ID of the package to remove file from.\n"
     "\n"
     "  Example:\n"
     "     zmw remove file <HVD_HOME>/trace/mydb1_tvk_13579.trc package 12\n"
     "\n"},
    {8,
     "\n"
     "  Usage:  ZMW SHOW FILES PACKAGE <package_id>\n"
     "\n"
     "  Purpose: Show files included in the specified package.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: The ID of the package to show files for.\n"
     "\n"
     "  Example:\n"
     "     zmw show files package 12\n"
     "\n"},
    {9,
     "\n"
     "  Usage:  ZMW GET MANIFEST FROM FILE <file>\n"
     "\n"
     "  Purpose: Extract the manifest from a package file and display it.\n"
     "\n"
     "  Arguments:\n"
     "    <file>:  External file specified with file name and full path.\n"
     "\n"
     "  Example:\n"
     "    zmw get manifest from file /tmp/ZMWPKG_200704130121_COM_1.zip\n"
     "\n"},
    {10,
     "\n"
     "  Usage:  ZMW COPY IN FILE <file> [TO <new_name>] [OVERWRITE]\n"
     "             PACKAGE <pkgid> [INCIDENT <incid>]\n"
     "\n"
     "  Purpose: Copy an external file into HVD, and associate it with a package\n"
     "           and (optionally) an incident.\n"
     "\n"
     "  Arguments:\n"
     "    <file>:     File specified with file name and full path.\n"
     "    <new_name>: Use this name for the copy of the file.\n"
     "    <pkgid>:    ID of package to associate file with.\n"
     "    <incid>:    ID of incident to associate file with.\n"
     "\n"
     "  Options:\n"
     "    OVERWRITE:  If a copy of the file already exists, overwrite it.\n"
     "\n"
     "  Example:\n"
     "    zmw copy in file /tmp/key_file.txt to new_file.txt package 12 incident 62\n"
     "\n"},
    {11,
     "\n"
     "  Usage:  ZMW COPY OUT FILE <source> TO <target> [OVERWRITE]\n"
     "\n"
     "  Purpose: Copy an HVD file to a location outside HVD\n"
     "\n"
     "  Arguments:\n"
     "    <source>:  HVD file specified with file name and full or relative path.\n"
     "               This file must be inside HVD.\n"
     "    <target>:  External file specified with file name and full path.\n"
     "               This file must be outside HVD.\n"
     "  Options:\n"
     "    OVERWRITE:  If a copy of the file already exists, overwrite it.\n"
     "\n"
     "  Example:\n"
     "    zmw copy out file <HVD_HOME>/trace/tvk_26201 to /tmp/trace_26201.txt\n"
     "\n"},
    {12,
     "\n"
     "  Usage:  ZMW GET REMOTE KEYS FILE <file_spec> PACKAGE <package_id> \n"
     "\n"
     "  Purpose: Create a file with keys matching incidents in specified package.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file name and full path.\n"
     "    <package_id>: ID of package to get keys for.\n"
     "\n"
     "  Example:\n"
     "     zmw get remote keys file /tmp/key_file.txt package 12\n"
     "\n"},
    {13,
     "\n"
     "  Usage:  ZMW CHECK REMOTE KEYS FILE <file_spec> \n"
     "\n"
     "  Purpose: Checks for incidents matching the keys in the specified file.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file name and full path.\n"
     "\n"
     "  Example:\n"
     "    zmw check remote keys file /tmp/key_file.txt\n"
     "\n"},
    {14,
     "\n"
     "  Usage:  ZMW USE REMOTE KEYS FILE <file_spec> PACKAGE <package_id>\n"
     "\n"
     "  Purpose: Add incidents matching the keys in the specified file\n"
     "           to the specified package.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file name and full path.\n"
     "    <package_id>: The ID of the package to add incidents to.\n"
     "\n"
     "  Example:\n"
     "     zmw use remote keys file /tmp/key_file.txt package 12\n"
     "\n"},
    {15,
     "\n"
     "  Usage:  ZMW SHOW CONFIGURATION [<parameter_id>]\n"
     "\n"
     "  Purpose: Show the current ZMW settings.\n"
     "\n"
     "  Arguments:\n"
     "    <parameter_id>: The ID of the parameter to show information about.\n"
     "\n"
     "  Example:\n"
     "     zmw show configuration\n"
     "\n"},
    {16,
     "\n"
     "  Usage:  ZMW FINALIZE PACKAGE <package_id>\n"
     "\n"
     "  Purpose: Get a package ready for shipping by automatically including\n"
     "           correlated contents.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: ID of package to finalize.\n"
     "\n"
     "  Example:\n"
     "    zmw finalize package 12\n"
     "\n"},
    {17,
     "\n"
     "  Usage:  ZMW GENERATE PACKAGE <package_id> [IN <path>]\n"
     "             [COMPLETE | INCREMENTAL]\n"
     "\n"
     "  Purpose: Create a physical package (zip file) in target directory.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: ID of package to create physical package file for.\n"
     "    <path>:       Path where the physical package file should be generated.\n"
     "\n"
     "  Options:\n"
     "    COMPLETE:    The package will include all package files, even if a\n"
     "                 previous package sequence has been generated.\n"
     "                 This is the default.\n"
     "    INCREMENTAL: The package will only include files that have been added\n"
     "                 or changed since the last package generation.\n"
     "\n"
     "  Notes:\n"
     "    If no target path is specified, the physical package file is generated\n"
     "    in the current working directory.\n"
     "\n"
     "  Example:\n"
     "    zmw generate package 12 in /tmp\n"
     "\n"},
    {18,
     "\n"
     "  Usage:  ZMW UNPACK FILE <file_spec> [INTO <path>]\n"
     "\n"
     "  Purpose: Unpackages a physical file into the specified path.\n"
     "           This automatically creates a valid HVD_HOME structure.\n"
     "           The path must exist and be writable.\n"
     "\n"
     "  Arguments:\n"
     "    <file_spec>:  File specified with file name and full path.\n"
     "    <path>:       Path where the physical package file should be unpacked.\n"
     "\n"
     "  Example:\n"
     "     zmw unpack file /tmp/ZMWPKG_20061026010203_COM_1.zip into /tmp/newhvd\n"
     "\n"},
    {19,
     "\n"
     "  Usage:  ZMW SET CONFIGURATION <parameter_id> <value> \n"
     "\n"
     "  Purpose: Change the value of an ZMW configuration parameter.\n"
     "\n"
     "  Arguments:\n"
     "    <parameter_id>: ID of the parameter to change.\n"
     "    <value>:        The new value for the parameter.\n"
     "\n"
     "  Example:\n"
     "    zmw set configuration 6 2\n"
     "\n"},
    {20,
     "\n"
     "  Usage:  ZMW GET METADATA [FROM FILE <file> | FROM HVD]\n"
     "\n"
     "  Purpose: Extract the metadata XML document from a package file and display it.\n"
     "\n"
     "  Arguments:\n"
     "    <file>:  External file specified with file name and full path.\n"
     "\n"
     "  Example:\n"
     "    zmw get metadata from file /tmp/ZMWPKG_200704130121_COM_1.zip\n"
     "\n"},
    {21,
     "\n"
     "  Usage:  ZMW ADD NEW INCIDENTS PACKAGE <package_id> \n"
     "\n"
     "  Purpose: Find new incidents for the problems in the specified package,\n"
     "           and add the latest ones to the package.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: The ID of the package to add incidents to.\n"
     "\n"
     "  Example:\n"
     "    zmw add new incidents package 12\n"
     "\n"},
    {22,
     "\n"
     " HELP ZMW [topic] \n"
     "   Available Topics: \n"
     "        ADD \n"
     "        ADD FILE \n"
     "        ADD NEW INCIDENTS \n"
     "        CHECK REMOTE KEYS \n"
     "        COPY IN FILE \n"
     "        COPY OUT FILE \n"
     "        CREATE PACKAGE \n"
     "        DELETE PACKAGE \n"
     "        FINALIZE PACKAGE \n"
     "        GENERATE PACKAGE \n"
     "        GET MANIFEST \n"
     "        GET METADATA \n"
     "        GET REMOTE KEYS \n"
     "        PACK \n"
     "        REMOVE \n"
     "        REMOVE FILE \n"
     "        SET CONFIGURATION \n"
     "        SHOW CONFIGURATION \n"
     "        SHOW FILES \n"
     "        SHOW INCIDENTS \n"
     "        SHOW PACKAGE \n"
     "        UNPACK FILE \n"
     "        UNPACK PACKAGE \n"
     "        USE REMOTE KEYS \n"},
    {24,
     "\n"
     "  Usage:  ZMW PACK\n"
     DBGPDH_SELECT_USAGE
     "             [CORRELATE BASIC | TYPICAL | ALL]\n"
     "             [IN <path>]\n"
     "\n"
     "  Purpose: Create a package, and immediately generate the physical package.\n"
     "\n"
     DBGPDH_CONTENT_ARGS
     "    <path>:       Path where the physical package file should be generated.\n"
     "\n"
     DBGPDH_CORRELATE_NOTES
     "\n"
     "  Example:\n"
     "    zmw pack incident 861;\n"
     "    zmw pack time '2006-12-31 23:59:59.00 -07:00' to\n"
     "        '2007-01-01 01:01:01.00 -07:00';\n"
     "\n"},
    {25,
     "\n"
     "  Usage:  ZMW DELETE PACKAGE <package_id>\n"
     "\n"
     "  Purpose: Drops a package and its contents from HVD. \n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: ID of package to delete.\n"
     "\n"
     "  Example:\n"
     "    zmw delete package 12\n"
     "\n"},
    {26,
     "\n"
     "  Usage:  ZMW SHOW PACKAGE <package_id> [BASIC | BRIEF | DETAIL]\n"
     "\n"
     "  Purpose: Show details for the specified package.\n"
     "\n"
     "  Arguments:\n"
     "    <package_id>: The ID of the package to show details for.\n"
     "\n"
     "  Notes:\n"
     "    It's possible to specify the level of detail to use with this command.\n"
     "    BASIC shows a minimal amount of information. It is the default when no\n"
     "    package ID is specified.\n"
     "    BRIEF shows a more extensive amount of information. It is the default\n"
     "    when a package ID is specified.\n"
     "    DETAIL shows the same information as BRIEF, and additionally some\n"
     "    package history and information on included incidents and files.\n"
     "  Example:\n"
     "     zmw show package\n"
     "     zmw show package 12 detail\n"
     "\n"},
    {27,
     "\n"
     "  Usage:  ZMW UNPACK PACKAGE <pkg_name> [INTO <path>]\n"
     "\n"
     "  Purpose: Unpackages physical files in the current directory\n"
     "           into the specified path, if they match the package name.\n"
     "           This automatically creates a valid HVD_HOME structure.\n"
     "           The path must exist and be writable.\n"
     "\n"
     "  Arguments:\n"
     "    <pkg_name>:  Package name (used as file name prefix).\n"
     "    <path>:      Path where the physical package files should be unpacked.\n"
     "\n"
     "  Example:\n"
     "     zmw unpack package ZMWPKG_20061026010203 into /tmp/newhvd\n"
     "\n"},
};

}  // namespace

extern "C" {

// Looks up the text for a topic id and reports an unknown id by a null result instead of an error,
// which leaves the reaction to the caller; dbgpdHelp turns it into DBGPD_ERR_HELP. It needs no
// context and changes no state. The returned pointer refers to a string literal, so the caller
// must neither modify nor free it. For example, 22 gives the topic list, while 23 gives null.
const char *dbgpdHelpText(uint32_t topic) {
  // A linear scan is enough for a table this small, and it places no demand on the order of the
  // rows or on the ids being contiguous. Indexing the table by topic would not work: because id 3
  // is absent, the row at index 3 is the one for topic 5. The reference avoids copying the row,
  // and the returned text pointer does not depend on the loop variable.
  for (const HelpText &h : kHelp)
    if (h.topic == topic) return h.text;
  // Reached when no row matched, as for 0, 3, 23 or 28. Callers have to test for this before they
  // measure or print the text.
  return nullptr;
}

// Carries out HELP for one parsed statement: it takes the topic id from the statement, has
// dbgpdHelpText find the text, and sends it through dbgpdo::write, which picks the output. The
// result is 0 when there is no context and 1 once the text has been handed over. An unknown topic
// gives neither result, since it leaves through the error raised below.
int dbgpdHelp(dbgc *ctx, dbgvgstmt *stmt) {
  // This test has to come first, because raising an error needs ctx->gp and the facility from the
  // context, and the output goes through the context as well. Without a context there is no way to
  // report anything, so the return value is the one sign that nothing was printed.
  if (!ctx) return 0;
  // A null statement is tolerated and becomes topic 0. No row has that id, so the call ends in the
  // same error as an unknown topic and the null pointer is never followed. A statement whose help
  // id is itself 0 takes the same path.
  uint32_t topic = stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.help_dbgvpcmd : 0;
  // The pointer is borrowed from the static table, so it needs no release on either the normal
  // path or the error path.
  const char *text = dbgpdHelpText(topic);
  // Raises the error for an id without a row, for example 3. The raise is expected not to return:
  // the next step calls strlen on the text, which would be undefined for a null pointer. Keep this
  // check between the lookup and the output. The error is raised before anything is written, so a
  // failed request leaves no partial help text behind.
  if (!text) kgesec0(ctx->gp, dbgc_fac(ctx), DBGPD_ERR_HELP);
  // The text goes to write as data with an explicit length, not to out as a format. A percent sign
  // added to a help text would therefore print as it stands, and the text is not limited by the
  // size of out's formatting buffer. strlen leaves out the terminating zero byte, which must not
  // be part of the output.
  dbgpdo::write(ctx, text, strlen(text));
  // Says that the text was passed on. It does not confirm delivery, because write returns nothing
  // that could be checked here.
  return 1;
}

}  // extern "C"
