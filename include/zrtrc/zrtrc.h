// The trace facility: modules register a category table once and hand it
// lines, each with a 32-bit trace mask (level in bits 28..31, categories in
// bits 0..27). The facility decides from its own settings which lines are
// wanted and where they go.
//
// Settings:
//   ZRTRC_MASK            mask word for every module (0x-prefixed hex or decimal)
//   ZRTRC_MASK_<module>   mask word for one module, taking precedence
//   ZRTRC_FLAGS           flag word; bit 0 turns the module's lines off
//   ZRTRC_FILE            file to append lines to; standard error when unset
// Unset mask settings leave a module with the mask it registered.
//
// They come from the environment, read when a module registers, and from the
// settings file that ZRTRC_CONFIG names: one NAME=VALUE a line (blanks around
// either ignored, '#' starts a comment line). The file is read at the first
// registration and again within about a second whenever it changes, and its
// settings are given to every registered module at once. A value in the file
// wins over the environment's; a setting removed from the file falls back to
// the environment's value or the default. Bad lines of the file are reported
// once each on standard error, with their line number, and skipped.
//
// An empty setting counts as unset; an unparsable one in the environment is
// ignored with one warning on standard error.
//
// Every line is written whole, with one write, as tab-separated fields:
//   time (ISO 8601 local time, milliseconds)  pid  tid  module
//   0x<mask, 8 lowercase hex digits>  source:line  text
// Line feeds and carriage returns in the text are written as blanks, so that
// one line stays one line.
#ifndef ZRTRC_ZRTRC_H
#define ZRTRC_ZRTRC_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

class QString;
class ZrTrc;

// Opens every trace file (ZRTRC_FILE) anew by its name, creating it when it
// was deleted or renamed (as logrotate does), and goes on writing to the new
// file. Returns the number of files that could not be opened again, each
// reported on standard error; those go on to the file as it was. Any thread
// may call.
int zrTrcReopenFiles();

// The record a module reads in front of every line without calling the
// facility. The facility keeps it current: it may rewrite the two words or
// repoint the two pointers whenever the module calls accurateIf.
struct ZrTrcCachedInfo_ {
    unsigned int* pMask;   // the module's current mask word
    unsigned int* pFlags;  // the module's current flag word
};

class ZRSFW_EXPORT ZrTrc {
public:
    // The function a line is written with: a printf format and its arguments.
    typedef void (*LineFunction)(const char* format, ...);

    // Sets the source position and mask of the next line of the calling
    // thread and returns the function that writes it. Call the function at
    // once, on the same thread; it formats in the rules of printf, without
    // length limit. `file` must stay valid until then; `append` is ignored.
    // Never null.
    LineFunction setLineFile(int line, const char* file, int mask, bool append);

    // The text as zero-terminated UTF-8, for a "%s" argument. Owned by the
    // calling thread and valid until its 16th conversion after this one, so
    // always until the line that uses it has been written. Never null.
    static const char* QString2cz(const QString& text);

    // The registered module's name; owned by the facility, lives for the
    // process.
    const char* moduleName() const;

protected:
    // Registers `module` with its 28 category names and descriptions (copied;
    // the arrays need to live only during the call). On return `*cell` holds
    // the module's instance, or is left as it was when nothing was registered.
    // A second registration of the same name returns the existing instance
    // (settings are not read again). A null or empty name registers nothing.
    // `defaultMask` is the mask word the module starts with when no setting
    // names one; `defaultLevelMask` is kept for the module's tools.
    static void init(const char* module, const char** names, const char** descriptions,
                     ZrTrc** cell, unsigned int defaultMask, unsigned int defaultLevelMask);

    // The facility's own test of a line that passed the module's in-place
    // tests. It calls `getTrc` (which registers the module on first use) and
    // repoints `info` to the module's words, which live for the process. True
    // when the line is to be written; false when `getTrc` yields no instance.
    static bool accurateIf(unsigned int level, unsigned int categories, ZrTrcCachedInfo_& info,
                           ZrTrc* (*getTrc)());

    ZrTrc();
    ~ZrTrc();

private:
    ZrTrc(const ZrTrc&) = delete;
    ZrTrc& operator=(const ZrTrc&) = delete;
    friend struct ZrTrcRegistry;
    struct ZrTrcModule* m_pModule;  // set once at registration, never freed
};

ZRSFW_EXPORTS_END

#endif
