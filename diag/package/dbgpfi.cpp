// The manifest's built-in stylesheet, written into the home's package
// area the first time a manifest is transformed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

// Neighbouring string literals join into one constant, so label and path must be literals, not
// variables. ROW("Sequence", "MANIFEST/PACKAGE_DETAILS/SEQUENCE") becomes one table row whose cell
// selects that path.
#define ROW(label, path) "<tr><th>" label "</th><td><xsl:value-of select=\"" path "\"/></td></tr>"
// sel sets the context of the for-each, so the column paths inside are relative to one problem
// element: with MANIFEST/MAIN_PROBLEMS/PROBLEM, PROBLEM_ID is the child of that element.
#define PRB_TABLE(sel)                                                                                   \
  "<table border=\"1\"><tr><th>Problem ID</th><th>Problem key</th><th>Incidents included</th>"         \
  "<th>Incidents total</th></tr><xsl:for-each select=\"" sel "\"><tr>"                                 \
  "<td><xsl:value-of select=\"PROBLEM_ID\"/></td><td><xsl:value-of select=\"PROBLEM_KEY\"/></td>"      \
  "<td><xsl:value-of select=\"INCIDENTS_INCLUDED\"/></td><td><xsl:value-of select=\"INCIDENTS_TOTAL\"/></td>" \
  "</tr></xsl:for-each></table><p/>\n"
// Built like PRB_TABLE: the four columns are children of the incident element that sel picks.
#define INC_TABLE(sel)                                                                                   \
  "<table border=\"1\"><tr><th>Incident ID</th><th>Problem ID</th><th>Error Message</th>"              \
  "<th>Incident time</th></tr><xsl:for-each select=\"" sel "\"><tr>"                                   \
  "<td><xsl:value-of select=\"INCIDENT_ID\"/></td><td><xsl:value-of select=\"PROBLEM_ID\"/></td>"      \
  "<td><xsl:value-of select=\"ERROR_MESSAGE\"/></td><td><xsl:value-of select=\"INCIDENT_TIME\"/></td>" \
  "</tr></xsl:for-each></table><p/>\n"

// Whether the stylesheet at path is whole: it ends its root element. One
// that a killed writer left empty or cut does not (an edited one is kept).
bool whole(const char *path) {
  // With O_NOFOLLOW a symbolic link at the end of the path fails to open, so it counts as not
  // whole and the caller writes the stylesheet anew.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string body;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated. Any other error ends the loop as the end of the
    // file does, and what was read so far is judged.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    body.append(buf, size_t(n));
  }
  close(fd);
  // The tag is looked for anywhere in the text, so blanks or comments that an editor left behind
  // it do no harm.
  return body.find("</xsl:stylesheet>") != std::string::npos;
}

}  // namespace

extern "C" {

const char dbgpfiManifestXsl[] =
    "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:template match=\"/\">\n"
    "<html><head><title><xsl:value-of select=\"MANIFEST/TITLE\"/></title></head>\n"
    "<body><h1><xsl:value-of select=\"MANIFEST/TITLE\"/></h1><p/>\n"
    "<h2>Manifest details</h2><table border=\"1\">"
    ROW("Package ID", "MANIFEST/PACKAGE_DETAILS/PACKAGE_ID")
    ROW("Creation time", "MANIFEST/PACKAGE_DETAILS/CREATION_TIME")
    ROW("Archive time", "MANIFEST/PACKAGE_DETAILS/ARCHIVE_TIME")
    ROW("Sequence", "MANIFEST/PACKAGE_DETAILS/SEQUENCE")
    ROW("Package mode", "MANIFEST/PACKAGE_DETAILS/PACKAGE_MODE")
    ROW("Package status", "MANIFEST/PACKAGE_DETAILS/PACKAGE_STATUS")
    ROW("Package flags", "MANIFEST/PACKAGE_DETAILS/PACKAGE_FLAGS")
    "</table><p/>\n"
    "<h2>Contents summary</h2><table border=\"1\">"
    ROW("Main problems", "MANIFEST/CONTENTS_SUMMARY/MAIN_PROBLEMS")
    ROW("Correlated problems", "MANIFEST/CONTENTS_SUMMARY/CORRELATED_PROBLEMS")
    ROW("Main incidents", "MANIFEST/CONTENTS_SUMMARY/MAIN_INCIDENTS")
    ROW("Correlated incidents", "MANIFEST/CONTENTS_SUMMARY/CORRELATED_INCIDENTS")
    "</table><p/>\n"
    "<h2>HVD details</h2><table border=\"1\">"
    ROW("Product", "MANIFEST/HVD_DETAILS/PRODUCT")
    ROW("Target", "MANIFEST/HVD_DETAILS/TARGET")
    ROW("Instance", "MANIFEST/HVD_DETAILS/INSTANCE")
    ROW("HVD base", "MANIFEST/HVD_DETAILS/HVD_BASE")
    ROW("HVD home", "MANIFEST/HVD_DETAILS/HVD_HOME")
    "</table><p/>\n"
    "<h2>Main problems</h2>" PRB_TABLE("MANIFEST/MAIN_PROBLEMS/PROBLEM")
    "<h2>Correlated problems</h2>" PRB_TABLE("MANIFEST/CORRELATED_PROBLEMS/PROBLEM")
    "<h2>Main incidents</h2>" INC_TABLE("MANIFEST/MAIN_INCIDENTS/INCIDENT")
    "<h2>Correlated incidents</h2>" INC_TABLE("MANIFEST/CORRELATED_INCIDENTS/INCIDENT")
    "<h2>Files</h2><table border=\"1\"><tr><th>File name</th><th>Location</th><th>Size</th><th>File time</th></tr>"
    "<xsl:for-each select=\"MANIFEST/FILES/FILE\"><tr>"
    "<td><xsl:value-of select=\"FILE_NAME\"/></td><td><xsl:value-of select=\"LOCATION\"/></td>"
    "<td><xsl:value-of select=\"SIZE\"/></td><td><xsl:value-of select=\"FILE_TIME\"/></td>"
    "</tr></xsl:for-each></table><br/><p/>\n"
    "</body></html>\n"
    "</xsl:template>\n"
    "</xsl:stylesheet>\n";

// The target name is fixed by dbgpmSetupNameManifestXsl, whatever text is passed. With overwrite 0
// a whole file already there is left alone, otherwise it is replaced. Returns 1 or raises.
int dbgpmInstantiateFile(dbgc *ctx, const char *text, uint32_t overwrite) {
  dbgpm_fname fn{};
  dbgpmSetupNameManifestXsl(ctx, &fn);
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, &fn, &fl.path);
  dbgpmGetFileName(ctx, &fn, &fl.file, nullptr);
  char phys[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0)) kgerse(ctx->gp);
  // The order matters: a missing file is settled by the existence check, and whole() reads the
  // file through just when one is there.
  if (!overwrite && dbgrfcfe_check_file_existence(ctx, &fl, 0) && whole(phys)) return 1;
  // The directory must exist before the publish below can create a file in it.
  if (!dbgrfcde_check_dir_existence(ctx, &fl.path, 0) && !dbgrfcd_create_directory(ctx, &fl.path))
    kgerse(ctx->gp);
  // The callback raises when the write fails. If it returned normally instead, a cut stylesheet
  // would count as finished and be put in place.
  dbgpm_publish(ctx, &fl, [&](dbgc *c, filedesc *fd) {
    slerc e;
    slercClear(&e);
    if (dbgrfwsf_write_stream_file(c, &e, fd, text, strlen(text)) < 0) kgerse(c->gp);
  });
  // Readable by the group that shares the home, nobody else.
  chmod(phys, 0660);
  return 1;
}

// Overwrite is 0, so an edited stylesheet survives as long as it still holds its closing tag.
void dbgpfiInstantiateManifestXslt(dbgc *ctx) { dbgpmInstantiateFile(ctx, dbgpfiManifestXsl, 0); }

}  // extern "C"
