// Token codes of the field-bus configuration language.
//
// The scanner returns these codes and the parser stores many of them as they
// are in the register map (YES/NO, the logic, calculator and comparison
// operators, MIN/MAX, the card, status-bit, level, command and severity
// keywords), where the builders, the card value locators and the register
// engine compare against the same numbers. The numbering is therefore fixed:
// never reorder or insert. Single-character tokens ("[", "]", ":", "(", ")",
// ",", "=") are returned as their own character code; 0 is end of input.
#pragma once

enum TokenCode {
    DEFAULT_FLOAT_ORDER = 257,
    DEFAULT_LONG_ORDER = 258,
    IS_FULLY_COMPATIBLE = 259,
    IS_PROFIBUS_ACTIVATED = 260,
    PROFIBUS_CREATE = 261,
    PROFIBUS_ADD_CFG = 262,
    TCP = 263,
    MAPPING = 264,
    GLOBAL = 265,

    COMMAND = 266,
    LOGICAL = 267,
    MIN = 268,
    MAX = 269,
    STATUS = 270,
    CONFIG = 271,

    ENABLE = 272,
    ADDRESS = 273,
    DEVICE = 274,
    STOP = 275,
    DATABITS = 276,
    PARITY = 277,
    SPEED = 278,
    PORT = 279,

    AND = 280,
    OR = 281,
    NOT = 282,
    XOR = 283,

    PACK = 284,
    UNPACK = 285,
    LATCHED = 286,
    TOKEN_RESERVED_287 = 287, // no keyword; the code is kept free
    ISRTSMANAGED = 288,
    COMMONSTATUS = 289,

    QMIN = 290,
    QMAX = 291,
    QVALUE = 292,
    QEND = 293,

    SELECT = 294,
    CALCULATOR = 295,
    ADD = 296,
    SUB = 297,
    MUL = 298,
    DIV = 299,
    BITSSCALING = 300,
    COMPARATOR = 301,
    EQ = 302,
    NE = 303,
    LT = 304,
    LE = 305,
    GT = 306,
    GE = 307,

    HEARTBEAT = 308,
    SLOT_STATUS = 309,
    KRUV_HEALTH_STATUS = 310,
    KRUV_HEALTH_PROCESSLIST = 311,
    HEALTH_PROCESSLIST_END = 312,
    KRUV_HEALTH_TIME = 313,
    STATUS_DELAY = 314,
    VALUE_FREEZE = 315,

    // Numbered keywords: the value is the number n (n + 32 for M<n>, AF<n>).
    SLOT_N = 316, // SLOT<n>
    C_N = 317,    // C<n>  channel
    M_N = 318,    // M<n>  multichannel
    S_N = 319,    // S<n>  speed channel
    O_N = 320,    // O<n> or OUT<n>  output
    B_N = 321,    // B<n>  band
    DYN_N = 322,  // DYN<n> dynamic processing block
    TAC_N = 323,  // TAC<n> tacho processing block
    AF_N = 324,   // AF<n> advanced function
    BF_N = 325,   // BF<n> basic function

    LDK8 = 326,
    NFW16 = 327,
    RVT4 = 328,
    ZQR16 = 329,

    MCR = 330,
    CMF = 331,
    COF = 332,
    CPE = 333,
    CIE = 334,
    CA = 335,
    CD = 336,
    CSOL = 337,
    CTL = 338,
    CTOR = 339,
    CDSE = 340,
    CISE = 341,
    CCME = 342,
    CSBP = 343,
    SL = 344,
    TM = 345,
    DBP = 346,
    AR = 347,
    ACNR = 348,

    A_PLUS = 349,  // A+
    A_MINUS = 350, // A-
    D_MINUS = 351, // D-
    D_PLUS = 352,  // D+

    GOKF = 353,
    AD_ERR = 354,
    AD_STBY = 355,
    AD_LOCK = 356,
    AD_TXERR = 357,
    AD_CFG_ERR = 358,
    BITF = 359,
    NOSPL = 360,
    OKF = 361,
    LINERR = 362,
    CJERR = 363,

    ALM_MINUS = 364, // ALM-
    ALM_PLUS = 365,  // ALM+
    ALT_MINUS = 366, // ALT-
    ALT_PLUS = 367,  // ALT+

    SOL = 368,
    SOK = 369,
    SNOK = 370,
    ERR = 371,
    SBP = 372,
    CME = 373,
    ISE = 374,
    PSE = 375,
    DSE = 376,
    TRL = 377,
    TOR = 378,

    DIS = 379,
    NORM = 380,
    VALID_FAULT = 381,
    SPD_FAULT = 382,

    MIN_VALUE = 383,
    MAX_VALUE = 384,
    VALUE_UNIT = 385,

    SEVERITY0 = 386,
    SEVERITY1 = 387,
    SEVERITY2 = 388,
    SEVERITY3 = 389,
    SEVERITY4 = 390,

    // Data type letters: the value is the DataType code (F 3, U 2, B 0, L 12,
    // FB 4, FL 5, FM1 6, FM2 7, LB 8, LL 9, LM1 10, LM2 11).
    F = 391,
    U = 392,
    B = 393,
    L = 394,
    FB = 395,
    FL = 396,
    FM1 = 397,
    FM2 = 398,
    LB = 399,
    LL = 400,
    LM1 = 401,
    LM2 = 402,

    TRN = 403,
    TRD = 404,
    NWT = 405,

    ALARM_RESET = 406,
    CLR_STATUS_LATCH = 407,
    UPDATE_TACHO = 408,
    SENSOR_BYPASS = 409,

    TYPE = 410,
    UNITS = 411,
    RECT = 412,
    RANGE = 413,
    BASE = 414,

    GST = 415,
    DAU_ID = 416,

    YES = 417,
    NO = 418,

    AMPL = 419,
    PHASE = 420,
    ANA = 421,
    DC = 422,
    CRC_HIGH = 423,
    CRC_LOW = 424,
    V = 425,
    FSD = 426,
    USED = 427,

    INT = 428,      // decimal number; value the number
    RTU_N = 429,    // RTU<n>; value n
    FLOAT = 430,    // number with a decimal point; value a 32-bit float
    VARNAME = 431,  // bit variable name, "$" included
    WORD = 432,     // value word of DEVICE and PARITY
    PROCNAME = 433, // process name of the process list
    SELF = 434,     // the operator's own result; value the empty text
};

// Highest token code; the codes run from DEFAULT_FLOAT_ORDER to this one.
enum { TOKEN_CODE_FIRST = DEFAULT_FLOAT_ORDER, TOKEN_CODE_LAST = SELF };
