// The reader of the card list /kruv/zqr_info.cfg: words of key=value
// separated by white space; `slotID` closes a card's entry.
#include "common/trace.h"
#include "platform/kruv_root.h"
#include "zqrmgr/controller.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

uint32_t number(const char *value)
{
    return static_cast<uint32_t>(strtoul(value, nullptr, 10));
}

// A text value fits its 64-byte field with the NUL, or is refused: a cut
// address would name another card.
bool storeText(char *field, const char *value)
{
    if (strlen(value) >= ZQR_CARD_TEXT_SIZE)
        return false;
    memset(field, 0, ZQR_CARD_TEXT_SIZE);
    strcpy(field, value);
    return true;
}

bool storeAddress(ZqrCardEntry &e, const char *v)
{
    return storeText(e.cardIpAddress, v);
}
bool storeNtpServer(ZqrCardEntry &e, const char *v)
{
    return storeText(e.ntpServer, v);
}
bool storeSysConfigPort(ZqrCardEntry &e, const char *v)
{
    return e.sysConfigPort = number(v), true;
}
bool storeConfigurationPort(ZqrCardEntry &e, const char *v)
{
    return e.cardConfigurationPort = number(v), true;
}
bool storeDataPort(ZqrCardEntry &e, const char *v)
{
    return e.cardDataPort = number(v), true;
}
bool storeSlotID(ZqrCardEntry &e, const char *v)
{
    return e.slotID = number(v), true;
}
bool storeVersion(ZqrCardEntry &e, const char *v)
{
    return e.version = number(v), true;
}
bool storeForcePairing(ZqrCardEntry &e, const char *v)
{
    return e.forcePairing = static_cast<uint8_t>(number(v)), true; // the low 8 bits
}

// The keys of the list, compared exactly; `slotID` closes the entry.
struct CardKey {
    const char *name;
    bool (*store)(ZqrCardEntry &e, const char *value);
    bool closesEntry;
};

const CardKey cardKeys[] = {
    {"cardIpAddress", storeAddress, false},
    {"sysConfigPort", storeSysConfigPort, false},
    {"ntpServer", storeNtpServer, false},
    {"cardConfigurationPort", storeConfigurationPort, false},
    {"cardDataPort", storeDataPort, false},
    {"slotID", storeSlotID, true},
    {"version", storeVersion, false},
    {"forcePairing", storeForcePairing, false},
};

const CardKey *findKey(const char *key)
{
    for (const CardKey &k : cardKeys)
        if (strcmp(k.name, key) == 0)
            return &k;
    return nullptr;
}

// The next white-space separated word; 0 at the end of the file, -1 for a
// word longer than the buffer holds (it is skipped whole).
int readWord(FILE *f, char *word)
{
    int c;
    do {
        c = fgetc(f);
    } while (c != EOF && isspace(c));
    if (c == EOF)
        return 0;
    size_t n = 0;
    bool tooLong = false;
    for (; c != EOF && !isspace(c); c = fgetc(f)) {
        if (n + 1 < ZQR_CARD_LIST_WORD_SIZE)
            word[n++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    word[n] = '\0';
    return tooLong ? -1 : 1;
}

// Splits a word at its first "=": the value ends at the next "=". False
// when there is no "=".
bool splitWord(char *word, char **value)
{
    char *eq = strchr(word, '=');
    if (!eq)
        return false;
    *eq = '\0';
    *value = eq + 1;
    char *end = strchr(*value, '=');
    if (end)
        *end = '\0';
    return true;
}

// One word into the entry; false when the word refuses the whole reading.
bool storeWord(char *word, ZqrCardEntry *entries, int *count)
{
    char *value;
    if (!splitWord(word, &value)) {
        TraceDebug("zqrController ERROR read configuration error: no value in '%s'\n", word);
        return false;
    }
    const CardKey *key = findKey(word);
    if (!key) {
        TraceDebug("zqrController ERROR read configuration error: property unknown '%s'\n", word);
        return false;
    }
    if (*count >= 2) {
        TraceDebug("zqrController read configuration: more than two cards, '%s' ignored\n", word);
        return true;
    }
    if (!key->store(entries[*count], value)) {
        TraceDebug("zqrController ERROR read configuration error: value of '%s' too long\n", word);
        return false;
    }
    if (key->closesEntry)
        (*count)++;
    TraceDebug("zqrController read configuration property=%s\tvalue=%s\n", word, value);
    return true;
}

} // namespace

int ReadCardList(ZqrCardEntry entries[2])
{
    FILE *f = fopen(KruvPath(ZQR_CARD_LIST_PATH).c_str(), "r");
    if (!f)
        return 0;
    int count = 0;
    char word[ZQR_CARD_LIST_WORD_SIZE];
    for (int r; (r = readWord(f, word)) != 0;) {
        if (r < 0)
            TraceDebug("zqrController ERROR read configuration error: word longer than %d "
                       "characters '%s...'\n",
                       ZQR_CARD_LIST_WORD_SIZE - 1, word);
        if (r < 0 || !storeWord(word, entries, &count)) {
            fclose(f);
            return 0;
        }
    }
    TraceDebug("zqrController parsing finished\n");
    fclose(f);
    return count;
}
