// The control verbs of a simulated ZQR16 card (zqrsim-ctl NAME VERB ...).
#include "sim/control.h"
#include "sim/zqr_card.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{

// zqrsim-ctl prints this text from its own process, so it must not depend on the state of a
// running card.
const char *const HELP =
    "value ENTRY VALUE [SEVERITY]  the output of entry 0..419 (tacho 0..83, dynamic 84..419)\n"
    "paired-with NAME|-            the server the card is paired with (- none)\n"
    "config TEXT                   the configuration the card holds\n"
    "config-id N                   the configuration id of description and datasets\n"
    "data-config-id N|-            another id in the datasets only (- the same)\n"
    "description FILE|-            serve this file as the packet description (- generated)\n"
    "pause | resume                stop or go on making datasets\n"
    "fault COMMAND|any KIND [N]    change the next N replies (0: until cleared) of a command:\n"
    "  status=S processing=N sequence command truncate silent close counts empty\n"
    "  elements=N nonul datasets=N (processing=-1: processing headers without end)\n"
    "processing-gap MS             the time between processing headers, and from the\n"
    "                              last one to the reply (0: all at once)\n"
    "clear                         no more faults\n"
    "drop                          close every connection\n"
    "info                          the card's counters\n"
    "received-config               the last configuration received\n"
    "beta 1 only:\n"
    "stream HEXBYTES               raw bytes sent on the data stream before the next dataset\n"
    "reject-config on|off          answer \"config xml\" with a refusal\n"
    "ntp-silent on|off             never answer the NTP set-up\n";

// The kinds that setFault accepts, without their "=argument". They must be spelled as applyFault
// compares them: a kind missing here is refused, and one that applyFault does not know would leave
// the reply unchanged.
const char *const FAULT_KINDS[] = {"status",   "processing", "sequence", "command",
                                   "truncate", "silent",     "close",    "counts",
                                   "empty",    "elements",   "nonul",    "datasets"};

// Base 0 accepts 0x1F as hexadecimal and reads a leading 0 as octal, so "010" is 8. An empty text
// or trailing characters fail, but *out is written even then, so callers must not use it after a
// false.
bool number(const char *text, long *out)
{
    char *end;
    *out = strtol(text, &end, 0);
    return end != text && *end == '\0';
}

// Returns the error code so that a caller can set the reply and leave in one statement.
int error(std::string *reply, const std::string &why)
{
    *reply = why + "\n";
    return SIM_CMD_ERROR;
}

int setValue(int argc, char **argv, std::string *reply)
{
    long entry, severity = 0;
    if (argc < 3 || !number(argv[1], &entry) || entry < 0 || entry >= ZQR_EXTRACTED_VALUES ||
        (argc > 3 && !number(argv[3], &severity)))
        return error(reply, "usage: value ENTRY(0..419) VALUE [SEVERITY]");
    simCard.outputs[entry] = {strtof(argv[2], nullptr), static_cast<uint16_t>(severity)};
    // From now on the entry is part of the beta-1 datasets; no verb here takes it out again.
    simCard.outputSet[entry] = true;
    return SIM_CMD_OK;
}

// Decodes into a local list first, so a bad digit halfway through leaves the bytes already waiting
// as they were.
int setStreamInsert(const std::string &hex, std::string *reply)
{
    std::vector<uint8_t> bytes;
    // Only full pairs are read. With "0A1" the loop takes 0A and stops, and the odd length is
    // refused after it.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        char *end;
        std::string pair = hex.substr(i, 2);
        long b = strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return error(reply, "usage: stream HEXBYTES");
        bytes.push_back(static_cast<uint8_t>(b));
    }
    if (hex.size() % 2 != 0 || bytes.empty())
        return error(reply, "usage: stream HEXBYTES");
    // Appended, not replaced: several stream commands before the next dataset add up in the order
    // given.
    simCard.streamInsert.insert(simCard.streamInsert.end(), bytes.begin(), bytes.end());
    return SIM_CMD_OK;
}

// Builds the whole fault before adding it to the list, so a refused command adds nothing. Earlier
// faults stay in the list beside the new one.
int setFault(int argc, char **argv, std::string *reply)
{
    if (argc < 3)
        return error(reply, "usage: fault COMMAND|any KIND [COUNT]");
    SimFault f;
    f.command = std::string(argv[1]) == "any" ? -1 : SimCommandByName(argv[1]);
    // The value -1 stands both for "any" and for a name that SimCommandByName does not know, so
    // the word itself has to be looked at again to tell them apart.
    if (f.command == -1 && std::string(argv[1]) != "any")
        return error(reply, std::string("unknown command ") + argv[1]);
    std::string kind = argv[2];
    size_t eq = kind.find('=');
    // "elements=2" splits into kind "elements" and arg 2. Without '=' the find gives npos, substr
    // takes the whole word and arg stays 0.
    f.kind = kind.substr(0, eq);
    f.arg = 0;
    if (eq != std::string::npos && !number(kind.c_str() + eq + 1, &f.arg))
        return error(reply, "bad fault argument " + kind);
    bool known = false;
    for (const char *k : FAULT_KINDS)
        known = known || f.kind == k;
    if (!known)
        return error(reply, "unknown fault " + f.kind);
    long count = 1;
    if (argc > 3 && !number(argv[3], &count))
        return error(reply, "bad count");
    // Without a count the fault changes one reply. A count of 0 becomes -1, which lasts until the
    // clear verb.
    f.remaining = count == 0 ? -1 : static_cast<int>(count);
    simCard.faults.push_back(f);
    return SIM_CMD_OK;
}

int info(std::string *reply)
{
    std::ostringstream s;
    s << "paired=" << (simCard.paired.empty() ? "-" : simCard.paired)
      << " acquiring=" << simCard.acquiring << " connections=" << simCard.connections
      << " pairings=" << simCard.pairings << " setConfigs=" << simCard.setConfigs
      << " datasetsServed=" << simCard.datasetsServed;
    if (simCard.beta1)
        s << " ntp=" << simCard.ntpText << " names=" << simCard.beta1Names;
    s << "\n";
    *reply = s.str();
    return SIM_CMD_OK;
}

// The file is read once, when the command runs, so later edits to it have no effect until the verb
// is given again. The card's process opens it, so a relative path counts from that process's
// working directory.
int setDescription(const char *file, std::string *reply)
{
    if (std::string(file) == "-") {
        simCard.description.clear();
        return SIM_CMD_OK;
    }
    std::ifstream f(file, std::ios::binary);
    // A file that cannot be opened leaves the former description in use.
    if (!f)
        return error(reply, std::string("cannot read ") + file);
    std::stringstream ss;
    ss << f.rdbuf();
    simCard.description = ss.str();
    return SIM_CMD_OK;
}

} // namespace

// Runs commands from the control socket, from the start file and, for help alone, inside
// zqrsim-ctl. argv[0] is the verb, not a program name, and no words at all mean help. A verb with
// the wrong number of arguments fails its condition and falls through to the last branch, hence
// "unknown or incomplete" there.
int ZqrSimCommand(int argc, char **argv, std::string *reply)
{
    reply->clear();
    std::string verb = argc > 0 ? argv[0] : "help";
    // Set by number() inside a condition, and read only in the branch which that condition guards.
    long n;
    if (verb == "help")
        *reply = HELP;
    else if (verb == "value")
        return setValue(argc, argv, reply);
    else if (verb == "paired-with" && argc == 2)
        simCard.paired = std::string(argv[1]) == "-" ? "" : argv[1];
    else if (verb == "config" && argc == 2)
        simCard.config = argv[1];
    else if (verb == "config-id" && argc == 2 && number(argv[1], &n))
        simCard.configId = static_cast<uint32_t>(n);
    else if (verb == "data-config-id" && argc == 2)
        simCard.dataConfigId = std::string(argv[1]) == "-" ? -1 : strtol(argv[1], nullptr, 0);
    else if (verb == "description" && argc == 2)
        return setDescription(argv[1], reply);
    else if (verb == "pause" || verb == "resume")
        simCard.paused = verb == "pause";
    else if (verb == "fault")
        return setFault(argc, argv, reply);
    else if (verb == "processing-gap" && argc == 2 && number(argv[1], &n) && n >= 0)
        simCard.processingGapMs = n;
    else if (verb == "clear")
        simCard.faults.clear();
    else if (verb == "drop")
        simCard.dropConnections = true;
    else if (verb == "info")
        return info(reply);
    else if (verb == "stream" && argc == 2)
        return setStreamInsert(argv[1], reply);
    else if (verb == "ntp-silent" && argc == 2)
        simCard.ntpSilent = std::string(argv[1]) == "on";
    else if (verb == "reject-config" && argc == 2)
        simCard.rejectConfig = std::string(argv[1]) == "on";
    else if (verb == "received-config")
        *reply = simCard.lastConfigReceived;
    else
        return error(reply, "unknown or incomplete command: " + verb + " (try help)");
    return SIM_CMD_OK;
}

// Words are split at white space and quotes have no meaning, so "config a b" arrives as three
// words and is refused. A configuration text with blanks cannot be given this way.
int ZqrSimCommandLine(const std::string &line, std::string *reply)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // Blank lines and comment lines count as done, so they do not stop a start file.
    if (words.empty() || words[0][0] == '#')
        return SIM_CMD_OK;
    // The pointers lead into the strings of words, which must stay unchanged until the command
    // returns. No null pointer ends this list, so the command has to go by argc.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    return ZqrSimCommand(static_cast<int>(argv.size()), argv.data(), reply);
}

// The card and zqrsim-ctl both build the path here, so they meet only when NAME equals the card's
// -n name.
std::string ZqrSimControlPath(const std::string &name)
{
    return "/dev/zqrsim-" + name + ".ctl";
}
