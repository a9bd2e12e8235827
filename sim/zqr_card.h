// A simulated ZQR16 card: the state behind its QLP V2 service (pairing,
// configuration, packet description, datasets every 100 ms) and the
// faults a test can ask of its replies. A test and demo fixture only.
#pragma once

#include "common/qlp_protocol.h"
#include "common/zqr_protocol.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum {
    ZQRSIM_DATASET_PERIOD_MS = 100,
    ZQRSIM_DATASETS_KEPT = 20,
    ZQRSIM_FIRST_OUTPUT_ELEMENT = 3, // after the config id and the time stamp
    ZQRSIM_ELEMENTS_PER_OUTPUT = 3,  // value, flags, severity
    ZQRSIM_DEVICE_ID = 0x5A521600,
    ZQRSIM_COMMAND_VERSION = 2,
    ZQRSIM_UNKNOWN_COMMAND = 0x1000,       // the status of a command the card does not know
    ZQRSIM_MAX_REQUEST = 1 << 20,          // a larger request closes the connection
    ZQRSIM_ENDLESS_PROCESSING_GAP_MS = 10, // the least gap of an endless processing run
};

#define ZQRSIM_FACTORY_CONFIG "<ZqrConfiguration origin=\"factory\"/>"

// One QLP V2 message with its arrays as bytes.
struct SimQlpMessage {
    QlpV2Header header = {};
    std::vector<uint8_t> array[QLP_ARRAY_COUNT];
    // The 1-byte array as a text (up to its first NUL).
    std::string text() const;
    uint32_t element32(size_t i) const;
    // Sets an array and its count.
    void setArray(QlpArray which, const void *bytes, size_t count);
    void setText(const std::string &s); // with its NUL
    void setElements32(const std::vector<uint32_t> &v);
    // The header and the arrays in wire order.
    std::vector<uint8_t> wire() const;
};

struct SimDataset {
    QlpTimeStamp stamp;
    std::vector<uint32_t> elements;
};

// What to do to the next replies of a command.
struct SimFault {
    int command; // a QlpCommand, or -1 for every command
    std::string kind;
    long arg;
    int remaining; // replies still to change; -1 until cleared
};

struct SimOutput {
    float value;
    uint16_t severity;
};

struct ZqrSimCard {
    std::string paired; // the server the card is paired with; "" none
    std::string config = ZQRSIM_FACTORY_CONFIG;
    bool acquiring = false; // a configuration was accepted: datasets are made
    bool paused = false;    // no new datasets while set
    uint32_t configId = 7;
    long dataConfigId = -1;  // the id written into datasets; -1: configId
    std::string description; // served instead of the generated one when set
    std::deque<SimDataset> datasets;
    SimOutput outputs[ZQR_EXTRACTED_VALUES] = {};
    std::vector<SimFault> faults;
    std::string lastConfigReceived;
    unsigned setConfigs = 0, datasetsServed = 0, connections = 0, pairings = 0;
    bool dropConnections = false; // asked by the control: close every connection
    // The time between the "processing" headers of a processing fault and
    // from the last one to the reply; 0: all at once.
    long processingGapMs = 0;
    // Beta 1: the card speaks the older protocol on three ports.
    bool beta1 = false;
    bool outputSet[ZQR_EXTRACTED_VALUES] = {}; // streamed in every beta-1 dataset
    bool rejectConfig = false;                 // answer "config xml" with body word 0
    bool ntpSilent = false;                    // never answer the NTP set-up
    std::string ntpText;                       // the last NTP set-up text
    std::string beta1Names;                    // the names received, space-separated
    std::vector<uint8_t> streamInsert;         // raw bytes for the next beta-1 dataset
};

extern ZqrSimCard simCard;

// The reply of the card to one request.
SimQlpMessage SimCardAnswer(const SimQlpMessage &request);
// Makes the dataset of tick `n` (100 ms each) while the card acquires.
void SimCardTick(uint64_t n);
// The packet description the card serves.
std::string SimCardDescription();
// The fault that the next reply to `command` gets (its count taken), or
// null.
const SimFault *SimCardTakeFault(uint16_t command);
// Name of a command, and the command of a name (-1 when unknown).
const char *SimCommandName(uint16_t command);
int SimCommandByName(const std::string &name);

// One control command (zqrsim-ctl, or a line of the start file).
int ZqrSimCommand(int argc, char **argv, std::string *reply);
int ZqrSimCommandLine(const std::string &line, std::string *reply);

// The logical path of the control socket of the card named `name`.
std::string ZqrSimControlPath(const std::string &name);

// Beta 1. Each takes the whole messages out of a connection's input and
// appends the card's answers to `out`; false for input no card would
// accept (the connection is then closed).
bool SimBeta1ConfigInput(std::vector<uint8_t> &in, std::vector<uint8_t> *out);
bool SimBeta1SystemInput(std::vector<uint8_t> &in, std::vector<uint8_t> *out);
// The stream of one dataset (with the raw bytes asked for in front).
std::vector<uint8_t> SimBeta1Dataset();
