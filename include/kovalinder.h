/*
 * kovalinder.h - the public interface of libkovalinder.
 *
 * One flat C interface through which an application finds, opens, configures and
 * streams the cameras, focusers, filter wheel and light source of the family.
 * Plain C99; it compiles as C++ as well. Every function returns its result
 * directly; failures are reported as KovalinderStatus values, never by exceptions.
 *
 * Records passed by pointer are laid out exactly as declared here; their offsets
 * are checked at compile time at the end of this file.
 */
#ifndef KOVALINDER_H
#define KOVALINDER_H
/* NOLINTBEGIN(modernize-deprecated-headers, modernize-use-using): C compilers read this file too */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KOVALINDER_API __attribute__((visibility("default")))
#define KOVALINDER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KOVALINDER_API
#define KOVALINDER_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

/* A 32-bit status in the HRESULT layout: bit 31 set means failure. */
typedef int32_t KovalinderStatus;

#define KOVALINDER_SUCCEEDED(s) ((KovalinderStatus)(s) >= 0)
#define KOVALINDER_FAILED(s) ((KovalinderStatus)(s) < 0)

#define KOVALINDER_S_OK ((KovalinderStatus)0x00000000)           /* success */
#define KOVALINDER_S_FALSE ((KovalinderStatus)0x00000001)        /* success, nothing changed */
#define KOVALINDER_E_NOTIMPL ((KovalinderStatus)0x80004001)      /* not implemented, capability missing */
#define KOVALINDER_E_NOINTERFACE ((KovalinderStatus)0x80004002)  /* no such interface */
#define KOVALINDER_E_POINTER ((KovalinderStatus)0x80004003)      /* null pointer */
#define KOVALINDER_E_FAIL ((KovalinderStatus)0x80004005)         /* failure */
#define KOVALINDER_E_UNEXPECTED ((KovalinderStatus)0x8000FFFF)   /* unexpected state */
#define KOVALINDER_E_INVALIDARG ((KovalinderStatus)0x80070057)   /* invalid argument */
#define KOVALINDER_E_OUTOFMEMORY ((KovalinderStatus)0x8007000E)  /* out of memory */
#define KOVALINDER_E_ACCESSDENIED ((KovalinderStatus)0x80070005) /* access denied */
#define KOVALINDER_E_BADFORMAT ((KovalinderStatus)0x8007000B)    /* bad settings file */
#define KOVALINDER_E_CRC ((KovalinderStatus)0x80070017)          /* bad data or CRC */
#define KOVALINDER_E_NOTFOUND ((KovalinderStatus)0x80070002)     /* not found */
#define KOVALINDER_E_GEN_FAILURE ((KovalinderStatus)0x8007001F)  /* device failure */
#define KOVALINDER_E_BUSY ((KovalinderStatus)0x800700AA)         /* busy */
#define KOVALINDER_E_TIMEOUT ((KovalinderStatus)0x8001011F)      /* time-out */
#define KOVALINDER_E_PENDING ((KovalinderStatus)0x8000000A)      /* no image yet */
#define KOVALINDER_E_CANCELLED ((KovalinderStatus)0x800704C7)    /* synchronous trigger wait cancelled */
#define KOVALINDER_E_WRONG_THREAD ((KovalinderStatus)0x8001010E) /* called from a streaming thread */

/* ------------------------------------------------------------------------ */
/* Capability bits of KovalinderModel.flag                                   */
/* ------------------------------------------------------------------------ */

#define KOVALINDER_FLAG_BIT(n) (((uint64_t)1) << (n))

#define KOVALINDER_FLAG_ROI_IN_CAMERA KOVALINDER_FLAG_BIT(3)   /* region applied in the camera */
#define KOVALINDER_FLAG_MONO KOVALINDER_FLAG_BIT(4)            /* monochrome sensor */
#define KOVALINDER_FLAG_BIN_SKIP KOVALINDER_FLAG_BIT(5)        /* bin and skip modes */
#define KOVALINDER_FLAG_USB3 KOVALINDER_FLAG_BIT(6)            /* USB 3 connection */
#define KOVALINDER_FLAG_COOLER_SWITCH KOVALINDER_FLAG_BIT(7)   /* cooler can be switched and read */
#define KOVALINDER_FLAG_USB2 KOVALINDER_FLAG_BIT(8)            /* USB 2.0 connection */
#define KOVALINDER_FLAG_THERMOMETER KOVALINDER_FLAG_BIT(10)    /* temperature sensor */
#define KOVALINDER_FLAG_HIGH_FULL_WELL KOVALINDER_FLAG_BIT(11) /* high full-well mode */
#define KOVALINDER_FLAG_RAW10 KOVALINDER_FLAG_BIT(12)
#define KOVALINDER_FLAG_RAW12 KOVALINDER_FLAG_BIT(13)
#define KOVALINDER_FLAG_RAW14 KOVALINDER_FLAG_BIT(14)
#define KOVALINDER_FLAG_RAW16 KOVALINDER_FLAG_BIT(15)
#define KOVALINDER_FLAG_FAN KOVALINDER_FLAG_BIT(16)
#define KOVALINDER_FLAG_COOLER KOVALINDER_FLAG_BIT(17) /* thermoelectric cooler */
#define KOVALINDER_FLAG_ISP KOVALINDER_FLAG_BIT(18)    /* image processing in the camera */
#define KOVALINDER_FLAG_TRIGGER_SOFTWARE KOVALINDER_FLAG_BIT(19)
#define KOVALINDER_FLAG_TRIGGER_EXTERNAL KOVALINDER_FLAG_BIT(20)
#define KOVALINDER_FLAG_TRIGGER_SINGLE KOVALINDER_FLAG_BIT(21)
#define KOVALINDER_FLAG_BLACK_LEVEL KOVALINDER_FLAG_BIT(22)
#define KOVALINDER_FLAG_LENS_MOUNT KOVALINDER_FLAG_BIT(23)      /* electronic lens mount */
#define KOVALINDER_FLAG_FRAME_BUFFER KOVALINDER_FLAG_BIT(24)    /* set with bit 25 */
#define KOVALINDER_FLAG_FRAME_MEMORY KOVALINDER_FLAG_BIT(25)    /* frame memory in the camera */
#define KOVALINDER_FLAG_CONVERSION_GAIN KOVALINDER_FLAG_BIT(26) /* conversion gain */
#define KOVALINDER_FLAG_YUV411 KOVALINDER_FLAG_BIT(27)
#define KOVALINDER_FLAG_VUYY KOVALINDER_FLAG_BIT(28)
#define KOVALINDER_FLAG_YUV444 KOVALINDER_FLAG_BIT(29)
#define KOVALINDER_FLAG_RGB888 KOVALINDER_FLAG_BIT(30)
#define KOVALINDER_FLAG_RAW8 KOVALINDER_FLAG_BIT(31)
#define KOVALINDER_FLAG_GMCY8 KOVALINDER_FLAG_BIT(32)
#define KOVALINDER_FLAG_GMCY12 KOVALINDER_FLAG_BIT(33)
#define KOVALINDER_FLAG_UYVY KOVALINDER_FLAG_BIT(34)
#define KOVALINDER_FLAG_CONVERSION_GAIN_HDR KOVALINDER_FLAG_BIT(35) /* third conversion gain "HDR" */
#define KOVALINDER_FLAG_FOCUS_MOTOR KOVALINDER_FLAG_BIT(37)
#define KOVALINDER_FLAG_PRECISE_FRAME_RATE KOVALINDER_FLAG_BIT(38)
#define KOVALINDER_FLAG_HEATER KOVALINDER_FLAG_BIT(39) /* heater */
#define KOVALINDER_FLAG_LOW_NOISE KOVALINDER_FLAG_BIT(40)
#define KOVALINDER_FLAG_LEVEL_RANGE_IN_CAMERA KOVALINDER_FLAG_BIT(41)
#define KOVALINDER_FLAG_DEVICE_EVENTS KOVALINDER_FLAG_BIT(42) /* device events */
#define KOVALINDER_FLAG_LIGHT_SOURCE KOVALINDER_FLAG_BIT(43)
#define KOVALINDER_FLAG_FILTER_WHEEL KOVALINDER_FLAG_BIT(44)
#define KOVALINDER_FLAG_FOCUSER KOVALINDER_FLAG_BIT(49)
#define KOVALINDER_FLAG_UPDATER_OR_LIGHT KOVALINDER_FLAG_BIT(50) /* firmware-update device or LED light */
#define KOVALINDER_FLAG_RAW12PACK KOVALINDER_FLAG_BIT(53)
#define KOVALINDER_FLAG_TRIGGER_SELF KOVALINDER_FLAG_BIT(54)
#define KOVALINDER_FLAG_RAW11 KOVALINDER_FLAG_BIT(55)
#define KOVALINDER_FLAG_CONVERSION_GAIN_MCG KOVALINDER_FLAG_BIT(56) /* third conversion gain "MCG" */
#define KOVALINDER_FLAG_RAW10PACK KOVALINDER_FLAG_BIT(57)
#define KOVALINDER_FLAG_USB32 KOVALINDER_FLAG_BIT(58)
#define KOVALINDER_FLAG_USB32_OVER_USB3 KOVALINDER_FLAG_BIT(59)
#define KOVALINDER_FLAG_RAW14PACK KOVALINDER_FLAG_BIT(62)

/* ------------------------------------------------------------------------ */
/* Pixel formats                                                             */
/* ------------------------------------------------------------------------ */

#define KOVALINDER_PIXELFORMAT_RAW8 0
#define KOVALINDER_PIXELFORMAT_RAW10 1
#define KOVALINDER_PIXELFORMAT_RAW12 2
#define KOVALINDER_PIXELFORMAT_RAW14 3
#define KOVALINDER_PIXELFORMAT_RAW16 4
#define KOVALINDER_PIXELFORMAT_YUV411 5
#define KOVALINDER_PIXELFORMAT_VUYY 6
#define KOVALINDER_PIXELFORMAT_YUV444 7
#define KOVALINDER_PIXELFORMAT_RGB888 8
#define KOVALINDER_PIXELFORMAT_GMCY8 9
#define KOVALINDER_PIXELFORMAT_GMCY12 10
#define KOVALINDER_PIXELFORMAT_UYVY 11
#define KOVALINDER_PIXELFORMAT_RAW12PACK 12
#define KOVALINDER_PIXELFORMAT_RAW11 13
#define KOVALINDER_PIXELFORMAT_HDR8HL 14
#define KOVALINDER_PIXELFORMAT_HDR10HL 15
#define KOVALINDER_PIXELFORMAT_HDR11HL 16
#define KOVALINDER_PIXELFORMAT_HDR12HL 17
#define KOVALINDER_PIXELFORMAT_HDR14HL 18
#define KOVALINDER_PIXELFORMAT_RAW10PACK 19
#define KOVALINDER_PIXELFORMAT_RAW14PACK 20

/* ------------------------------------------------------------------------ */
/* Events posted to the event callback                                       */
/* ------------------------------------------------------------------------ */

#define KOVALINDER_EVENT_EXPOSURE_CHANGED 0x0001      /* exposure time or gain changed */
#define KOVALINDER_EVENT_TEMP_TINT_CHANGED 0x0002     /* white balance changed, temperature and tint */
#define KOVALINDER_EVENT_COLOR_MODE_CHANGED 0x0003    /* colour or monochrome changed */
#define KOVALINDER_EVENT_IMAGE 0x0004                 /* a frame can be pulled */
#define KOVALINDER_EVENT_STILL_IMAGE 0x0005           /* a still can be pulled */
#define KOVALINDER_EVENT_WB_GAIN_CHANGED 0x0006       /* white balance changed, RGB gains */
#define KOVALINDER_EVENT_BLACK_BALANCE_DONE 0x0008    /* black balance done */
#define KOVALINDER_EVENT_FLAT_FIELD_CHANGED 0x0009    /* flat-field data changed */
#define KOVALINDER_EVENT_DARK_FIELD_CHANGED 0x000A    /* dark-field data changed */
#define KOVALINDER_EVENT_FIXED_PATTERN_CHANGED 0x000F /* fixed-pattern data changed */
/* No free buffer for the next frame from the camera: frames wait unpulled in the
 * queue, or processing is slower than the camera. Frames the camera sends meanwhile
 * are lost. Once for each run of such misses. */
#define KOVALINDER_EVENT_FRONT_OVERFLOW 0x0010
/* Processing found no free buffer for a finished image (the application holds or
 * has not pulled them) and waited for one; the event comes after that wait. Once
 * for each run of such waits. */
#define KOVALINDER_EVENT_BACK_OVERFLOW 0x0011
#define KOVALINDER_EVENT_STREAM_ERROR 0x0080 /* streaming stopped on an error */
#define KOVALINDER_EVENT_DEVICE_GONE 0x0081  /* device gone */
#define KOVALINDER_EVENT_NO_FRAME_TIMEOUT 0x0082
#define KOVALINDER_EVENT_FOCUS_POSITION 0x0084
#define KOVALINDER_EVENT_FRAME_READ_FAILURE 0x0085 /* a frame could not be read; streaming goes on */
#define KOVALINDER_EVENT_EXPOSURE_START 0x4000
#define KOVALINDER_EVENT_EXPOSURE_STOP 0x4001
#define KOVALINDER_EVENT_TRIGGER_ALLOWED 0x4002
#define KOVALINDER_EVENT_DEVICE_EVENT 0x4003 /* device event */
#define KOVALINDER_EVENT_TRIGGER_INPUT 0x4004
#define KOVALINDER_EVENT_PRESET_APPLIED 0x8001 /* preset applied */

/* ------------------------------------------------------------------------ */
/* Options                                                                   */
/* ------------------------------------------------------------------------ */

/* Process-wide options, reached through Kovalinder_put_Option and
 * Kovalinder_get_Option with a null handle. */
#define KOVALINDER_OPTION_MIN_TEC_TARGET 0x1009 /* lowest cooler target, 0.1 degC */
#define KOVALINDER_OPTION_MAX_TEC_TARGET 0x100A /* highest cooler target, 0.1 degC */
#define KOVALINDER_OPTION_MAX_GAMMA 0x100C      /* highest gamma, 180..400 */
#define KOVALINDER_OPTION_TEC_FAN 0x100F        /* the fan runs with the cooler */

/* Readings of a camera's stream through Kovalinder_get_Option. FRAMES_LOST: frames
 * received from the camera and not handed to the application: held back by the
 * "Framerate" limit, dropped from a full queue, or still waiting in it.
 * FRONT_OVERFLOWS: times the grab thread found no free buffer for the next frame
 * (KOVALINDER_EVENT_FRONT_OVERFLOW). BACK_OVERFLOWS: times processing found no free
 * buffer for a finished image because the application held them
 * (KOVALINDER_EVENT_BACK_OVERFLOW). */
#define KOVALINDER_OPTION_FRAMES_LOST 0x3E
#define KOVALINDER_OPTION_FRONT_OVERFLOWS 0x84
#define KOVALINDER_OPTION_BACK_OVERFLOWS 0x85

/* Options of the filter wheel (KOVALINDER_FLAG_FILTER_WHEEL), through
 * Kovalinder_put_Option and Kovalinder_get_Option on its handle; any other device
 * answers 0x80004001. The named features "FilterWheelSlot" and
 * "FilterWheelPosition" are the same. */
/* The number of filter slots: 5, 7 or 8 (7 until set). Setting it keeps it in the
 * wheel's memory for the next open (another count is taken now but not at the next
 * open) and makes slot 0 the last ordered; below 1 answers 0x80070057. */
#define KOVALINDER_OPTION_FILTERWHEEL_SLOT 0x48
/* Set: start turning to slot value (0 .. number of slots - 1), in the wheel's first
 * direction, or in its second with KOVALINDER_FILTERWHEEL_DIRECTION added; -1
 * resets the wheel to slot 0. Answers 0 once the wheel has the order, 1 when that
 * slot was the last ordered (nothing sent; after open, a reset or a new slot count
 * that is slot 0), 0x80070057 for a slot past the count. The turn goes on after the
 * call. Read: the slot ordered last once the wheel stands at it, or -1 while it
 * turns (poll until the slot comes); a failure status when the wheel could not be
 * read. An order given while the wheel turns is taken (0) and the wheel turns on to
 * the new slot. A reset reads as an order of slot 0: -1 until the wheel reports that
 * it stands at slot 0. */
#define KOVALINDER_OPTION_FILTERWHEEL_POSITION 0x49
#define KOVALINDER_FILTERWHEEL_DIRECTION 0x100

/* Log levels of Kovalinder_log_Level. */
#define KOVALINDER_LOG_NONE 0
#define KOVALINDER_LOG_ERROR 1
#define KOVALINDER_LOG_DEBUG 2
#define KOVALINDER_LOG_VERBOSE 3

/* Bits of the process-wide flag word (DllgetPrivateFlag, DllputPrivateFlag). */
#define KOVALINDER_PRIVATE_LOG_ERROR 0x00000100u
#define KOVALINDER_PRIVATE_LOG_DEBUG 0x00000200u
#define KOVALINDER_PRIVATE_LOG_VERBOSE 0x00008000u
#define KOVALINDER_PRIVATE_LOG_DEFECT 0x00000400u
#define KOVALINDER_PRIVATE_LOG_LUT 0x00001000u
#define KOVALINDER_PRIVATE_USB_TRACE 0x00010000u
#define KOVALINDER_PRIVATE_WALLCLOCK 0x00020000u
#define KOVALINDER_PRIVATE_ASYNC_LOG 0x00040000u
#define KOVALINDER_PRIVATE_NO_STORE 0x00080000u /* no settings store; any board id accepted */

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

typedef struct {
  unsigned width;
  unsigned height;
} KovalinderResolution;

/* The description of one device model. Records live as long as the process. */
typedef struct {
  const char* name;                     /* display name */
  uint64_t flag;                        /* KOVALINDER_FLAG_* bits */
  unsigned maxSpeed;                    /* highest speed level, 0 .. maxSpeed */
  unsigned previewCount;                /* number of resolutions */
  unsigned stillCount;                  /* number of still resolutions */
  unsigned maxFanSpeed;                 /* highest fan speed, with KOVALINDER_FLAG_FAN */
  unsigned ioLineCount;                 /* number of IO lines */
  float pixelSizeX;                     /* pixel width, micrometres */
  float pixelSizeY;                     /* pixel height, micrometres */
  KovalinderResolution resolutions[16]; /* the resolutions; unused entries are 0 */
} KovalinderModel;

/* The older model record, handed out by Kovalinder_Enum. */
typedef struct {
  const char* name;
  unsigned flag; /* low half of the capability bits */
  unsigned maxSpeed;
  unsigned previewCount;
  unsigned stillCount;
  KovalinderResolution resolutions[16];
} KovalinderModelV1;

/* One enumerated device. Callers pass arrays of KOVALINDER_MAX_DEVICES records. */
#define KOVALINDER_MAX_DEVICES 128

typedef struct {
  char displayname[64]; /* " #n" is appended when several share a name */
  char id[64];          /* the id that Kovalinder_Open accepts */
  const KovalinderModel* model;
} KovalinderDeviceRecord;

typedef struct {
  char displayname[64];
  char id[64];
  const KovalinderModelV1* model;
} KovalinderDeviceRecordV1;

/* Frame information: the description that travels with every frame. The pull and
 * wait calls and the push-mode callbacks hand out the first 24 (V2), 40 (V3) or 104
 * (V4) bytes of one record, so each form begins with the one before it. Little-endian.
 * seq and timestamp come from a trailer that some boards append to each frame: the
 * KovalinderAMono, the V4 board of the KovalinderAColor, the second boards of the
 * KovalinderBMono and KovalinderBColor, and the KovalinderDColor, KovalinderEMono,
 * KovalinderEMono-GPS, KovalinderEColor and KovalinderHColor set FLAG_SEQ and
 * FLAG_TIMESTAMP; the first and second KovalinderAColor boards, the first B boards,
 * the KovalinderFColor, KovalinderFMono and KovalinderGMono set neither, and seq
 * and timestamp read 0. FLAG_EXPOTIME and FLAG_EXPOGAIN come only from a camera that
 * runs its own auto exposure and reports it with each frame; no model of the
 * present table does, so expotime and expogain read 0. */
#define KOVALINDER_FRAMEINFO_FLAG_SEQ 0x00000001u       /* seq is valid */
#define KOVALINDER_FRAMEINFO_FLAG_TIMESTAMP 0x00000002u /* timestamp is valid */
#define KOVALINDER_FRAMEINFO_FLAG_EXPOTIME 0x00000004u  /* expotime is valid (set with EXPOGAIN) */
#define KOVALINDER_FRAMEINFO_FLAG_EXPOGAIN 0x00000008u  /* expogain is valid (set with EXPOTIME) */
#define KOVALINDER_FRAMEINFO_FLAG_GPS 0x00000040u       /* utcstart .. satellite are valid */
#define KOVALINDER_FRAMEINFO_FLAG_FV_LUM 0x00000080u    /* fv and lum are valid */
#define KOVALINDER_FRAMEINFO_FLAG_DARK 0x00000200u      /* the camera marked a dark frame */
#define KOVALINDER_FRAMEINFO_FLAG_STILL 0x00008000u     /* a still served from the video stream */

typedef struct {
  unsigned width;     /* delivered image, pixels, after crop, binning and rotation */
  unsigned height;    /* pixels */
  unsigned flag;      /* KOVALINDER_FRAMEINFO_FLAG_* bits */
  unsigned seq;       /* frame number counted by the camera */
  uint64_t timestamp; /* camera time, microseconds */
} KovalinderFrameInfoV2;

typedef struct {
  unsigned width;
  unsigned height;
  unsigned flag;
  unsigned seq;
  uint64_t timestamp;
  unsigned reserved1; /* 0 */
  unsigned expotime;  /* exposure time the frame was taken with, microseconds */
  uint16_t expogain;  /* analogue gain the frame was taken with, percent */
  uint16_t reserved2; /* 0 */
  unsigned reserved3; /* 0 */
} KovalinderFrameInfoV3;

typedef struct {
  unsigned width;
  unsigned height;
  unsigned flag;
  unsigned seq;
  uint64_t timestamp;
  unsigned reserved1;
  unsigned expotime;
  uint16_t expogain;
  uint16_t reserved2;
  unsigned reserved3;
  unsigned reserved4;    /* 0 */
  unsigned lum;          /* camera-reported figure */
  uint64_t fv;           /* camera-reported figure */
  uint8_t reserved5[16]; /* 0 */
  uint64_t utcstart;     /* start of exposure, UTC, nanoseconds since 1970-01-01 */
  uint64_t utcend;       /* end of exposure, same unit */
  int longitude;         /* millionths of a degree, west negative */
  int latitude;          /* millionths of a degree, south negative */
  int altitude;          /* thousandths of a metre */
  uint16_t satellite;    /* satellites used by the GPS receiver */
  uint16_t reserved6;    /* 0 */
} KovalinderFrameInfoV4;

/* An opened device. */
typedef struct KovalinderCamera* KovalinderHandle;

/* Called on the library's hot-plug thread once per burst of attach and detach
 * events of matching devices, half a second after the bus became quiet. It must
 * not call Kovalinder_HotPlug. */
typedef void (*KovalinderHotplugCallback)(void* ctx);

/* ------------------------------------------------------------------------ */
/* Library and log                                                           */
/* ------------------------------------------------------------------------ */

/* The version text "60.32226.20260808". */
KOVALINDER_API const char* Kovalinder_Version(void);
KOVALINDER_API const char* DllVersion(void);

/* Opens (creates anew) the log file. The library starts up at the first call of any
 * function but Kovalinder_Version, DllVersion, Kovalinder_log_File,
 * Kovalinder_log_Level, DllputPrivateFlag, DllgetPrivateFlag and the constant
 * queries DllAppName, DllCamName, DllMmgrName, DllCompany, DllPrefix, DllAfStep,
 * DllGetEnum and DllParseToPidVid. A log opened before that start receives its
 * banner, is stamped with the time since the start, "[HH:MM:SS.mmm][thread]", and is
 * written at the verbose level, also when a level was set before the start, until a
 * later Kovalinder_log_Level (or the ini's LogLevel) sets another. A log opened after
 * the start is stamped with the local wall-clock time, "[MMDD HH:MM:SS.mmm][thread]",
 * and keeps the level in force: none unless Kovalinder_log_Level or the ini's
 * LogLevel set one, and with none only the application's own lines of level 0 are
 * written. The automatic log file beside the library stamps the time since it was
 * opened unless its name asks for the wall clock (KOVALINDER_PRIVATE_WALLCLOCK
 * switches between the two). 0x8000FFFF when a log is open already; 0x80070057 for a
 * null path, a missing directory or an invalid name; 0x80070005 without permission;
 * else 0x80004005. */
KOVALINDER_API KovalinderStatus Kovalinder_log_File(const char* path);

/* Log level 0 none, 1 error, 2 debug, 3 or 4 verbose: what the library writes to an
 * open log. Answers 0 when the level changed, 1 when it was in force already (so 0
 * answers 1 while no level is on, as after Kovalinder_log_File), 0x80070057 above 4. */
KOVALINDER_API KovalinderStatus Kovalinder_log_Level(unsigned level);

/* Writes one line while the log is open and the level passes: 0 always, 1 with
 * error, debug or verbose logging, 2 with debug or verbose, any other only with
 * verbose. A null format or text writes nothing. */
KOVALINDER_API void Kovalinder_log(unsigned level, const char* format, ...) KOVALINDER_PRINTF(2, 3);
KOVALINDER_API void Kovalinder_log_str(unsigned level, const char* text);
KOVALINDER_API void Dlllog(unsigned level, const char* format, ...) KOVALINDER_PRINTF(2, 3);
KOVALINDER_API void DlllogV(unsigned level, const char* format, va_list args) KOVALINDER_PRINTF(2, 0);
KOVALINDER_API void Dlllogstr(unsigned level, const char* text);

/* The process-wide flag word (KOVALINDER_PRIVATE_*): it becomes
 * (word & ~clear) | set. Always answers 0. */
KOVALINDER_API KovalinderStatus DllputPrivateFlag(unsigned set, unsigned clear);
KOVALINDER_API unsigned DllgetPrivateFlag(void);

/* ------------------------------------------------------------------------ */
/* Constant queries                                                          */
/* ------------------------------------------------------------------------ */

/* Keeps a copy of the application's name; null or "" drops it. */
KOVALINDER_API void DllAppName(const char* name);
KOVALINDER_API const char* DllCamName(void);  /* "Kovalinder" */
KOVALINDER_API const char* DllMmgrName(void); /* "Kovalinder" */
KOVALINDER_API const char* DllCompany(void);  /* "Quelm" */
KOVALINDER_API const char* DllPrefix(void);   /* "Kovalinder" */
KOVALINDER_API int DllAfStep(void);           /* the autofocus step, 5 */

/* Default auto-exposure limits: 350000 us and gain 500; null pointers are skipped. */
KOVALINDER_API KovalinderStatus DllGetDefAE(unsigned* time, unsigned short* gain);

/* The index-th value and its label of an enumerated option ("TriggerMode",
 * "PseudoColorEnable", ...; case is ignored). 0x80070057 for an unknown name, an
 * index past the end or a null pointer. The label is static. */
KOVALINDER_API KovalinderStatus DllGetEnum(const char* name, unsigned index, int* value, const char** label);

/* The name of a lens by the id it reports, or null. */
KOVALINDER_API const char* DllLensName(unsigned id);

/* The USB vendor and product id of a device id ("usb-", "hid-" or "tp-" form).
 * Answers 1 and writes both, or 0 and writes nothing. */
KOVALINDER_API int DllParseToPidVid(const char* id, unsigned short* vid, unsigned short* pid);

/* Kept for older applications: answers 0x80070057 for every id. */
KOVALINDER_API KovalinderStatus DllIsBusy(const char* id);

/* The name of a pixel format (0..20), or null. */
KOVALINDER_API const char* Kovalinder_get_PixelFormatName(int format);
/* The bits per sample of a pixel format (0..20), or 0. */
KOVALINDER_API unsigned Kovalinder_get_PixelFormatBitdepth(int format);

/* ------------------------------------------------------------------------ */
/* Enumeration and models                                                    */
/* ------------------------------------------------------------------------ */

/* Lists the attached devices, sorted by id, into at most KOVALINDER_MAX_DEVICES records
 * and answers their number. A null array only counts. With no device the array
 * is left as it was. */
KOVALINDER_API unsigned Kovalinder_EnumV2(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]);
KOVALINDER_API unsigned DllEnumV2(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]);
/* As Kovalinder_EnumV2, cameras only. */
KOVALINDER_API unsigned DllEnumCamera(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]);
/* As Kovalinder_EnumV2 with the older model record. */
KOVALINDER_API unsigned Kovalinder_Enum(KovalinderDeviceRecordV1 devices[KOVALINDER_MAX_DEVICES]);

/* The model of a USB vendor and product id, or null. */
KOVALINDER_API const KovalinderModel* Kovalinder_get_Model(unsigned short vid, unsigned short pid);
/* Every model, in table order, ended by a null pointer. */
KOVALINDER_API const KovalinderModel** Kovalinder_all_Model(void);

/* Devices given by their id, without a handle. Each opens the device for the call
 * alone: a device that a handle holds open answers busy. A null or empty id answers
 * 0x80070057, a null buffer or name 0x80004003. */
/* As Kovalinder_EnumV2, cameras only, each listed under the name set in it where it
 * has one. */
KOVALINDER_API unsigned Kovalinder_EnumWithName(KovalinderDeviceRecord devices[KOVALINDER_MAX_DEVICES]);
/* The name set in a device (at most 63 characters, terminated) into 64 bytes: 0, or
 * 1 when none is set; on failure nothing is written. */
KOVALINDER_API KovalinderStatus Kovalinder_get_Name(const char* id, char name[64]);
KOVALINDER_API KovalinderStatus DllgetName(const char* id, char name[64]);
/* Sets the name of a device: at most 63 characters. A device that fails its checks
 * keeps its old name. An "sn:" or "name:" id renames the camera that it finds, by
 * opening it for the call. The first focuser and the filter wheel keep their settings
 * where the name goes, at the start of their EEPROM: naming one erases its settings. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Name(const char* id, const char* name);
KOVALINDER_API KovalinderStatus DllputName(const char* id, const char* name);
/* The serial number of a camera (terminated) into 32 bytes. */
KOVALINDER_API KovalinderStatus Kovalinder_query_SerialNumber(const char* id, char serial[32]);
/* A USB reset of the device: 1 once it has had time to come back (1.2 s). */
KOVALINDER_API KovalinderStatus Kovalinder_Reset(const char* id);
/* Switches the power of the hub port the device hangs on off and on ("usb-" and
 * "hid-" ids), then resets it; the status of the reset. */
KOVALINDER_API KovalinderStatus Kovalinder_Replug(const char* id);
KOVALINDER_API KovalinderStatus DllReplug(const char* id);

/* Starts hot-plug notification with a callback, or stops it with null. A second
 * callback while one is registered is ignored. */
KOVALINDER_API void Kovalinder_HotPlug(KovalinderHotplugCallback callback, void* ctx);

/* ------------------------------------------------------------------------ */
/* Open and close                                                            */
/* ------------------------------------------------------------------------ */

/* Opens a device and answers its handle, or null. The id is one that enumeration
 * gave, "sn:" followed by a serial number, "name:" followed by the name set in the
 * device, or null or "" for the first device in id order. A leading "$" sets
 * "wb=rgb;ae=false" before the settings, "@" sets "wb=rgb"; a lone "$" or "@" opens
 * the first device so. Everything from a ";" on is a settings text ("key=value;...").
 * A handle may be answered for a device that is not there yet; its calls then answer
 * the failure of its opening. Close every handle with Kovalinder_Close. */
KOVALINDER_API KovalinderHandle Kovalinder_Open(const char* id);
KOVALINDER_API KovalinderHandle DllOpen(const char* id);
/* Opens the index-th device in the order of Kovalinder_EnumV2; null past the end. */
KOVALINDER_API KovalinderHandle Kovalinder_OpenByIndex(unsigned index);
/* Stops streaming and frees the handle; a null handle does nothing. The device is
 * free for a new open once it returns, also when it is called from a callback. A
 * camera's cooler and fan are switched off (the close waits 50 ms for the cooler);
 * a focuser's move under way is not completed. */
KOVALINDER_API void Kovalinder_Close(KovalinderHandle h);
/* The model of an open handle, or null for a null handle. */
KOVALINDER_API const KovalinderModel* Kovalinder_query_Model(KovalinderHandle h);

/* Every call below that takes a handle answers 0x80070057 for a null handle, unless
 * its comment says otherwise; a capability that the model lacks answers 0x80004001.
 * Setters answer 0 when they took the value, also when it was in force already
 * (Kovalinder_put_ExpoTime twice answers 0 twice). 1 (KOVALINDER_S_FALSE), done
 * with nothing changed, comes from fewer calls: among others Kovalinder_put_Roi with
 * the region in force, Kovalinder_Pause, many option codes given their value in
 * force (such as 0x01, the no-frame time-out), and Kovalinder_put_Int with "Fan",
 * "TECEnable" or "TECTarget" at their value while streaming.
 * Getters with one output answer 0x80004003 for a null pointer; getters with several
 * fill each non-null one and answer 0, except that Kovalinder_get_FinalSize answers
 * 0x80004003 when either pointer is null, and Kovalinder_get_TempTint and
 * Kovalinder_get_FrameRate 0x80004003, and Kovalinder_get_RawFormat 0x80070057,
 * when every pointer is null.
 * Events: while a stream runs, the event callback given at its start is called on
 * the library's callback thread, one event after the other, also for the events that
 * your own calls raise (Kovalinder_put_ExpoTime while streaming sends
 * KOVALINDER_EVENT_EXPOSURE_CHANGED there). Kovalinder_Stop ends that thread; from
 * then on, inside the stop and after it until the next start, an event that a call
 * raises is delivered on the calling thread before the call returns (a cooled
 * KovalinderBMono sends two KOVALINDER_EVENT_EXPOSURE_CHANGED from inside
 * Kovalinder_Stop, and Kovalinder_put_ExpoTime after the stop sends one): do not hold
 * a lock around such a call that your event callback takes. The extended callback of
 * DllStartPullModeWithCallbackExt, and every callback while the option
 * "CallbackThread" is 0, is called on the thread that raises the event: the
 * library's grab or pipeline thread, or yours. */

/* The name set in an open camera (63 characters at most; 64-byte buffer). */
KOVALINDER_API KovalinderStatus Kovalinder_set_Name(KovalinderHandle h, const char* name);
KOVALINDER_API KovalinderStatus Kovalinder_query_Name(KovalinderHandle h, char name[64]);

/* ------------------------------------------------------------------------ */
/* Streaming                                                                 */
/* ------------------------------------------------------------------------ */

/* Called with an event code (KOVALINDER_EVENT_*), on the library's callback thread
 * while streaming, or on the application's own thread for an event that its call
 * raised once the stream has stopped (above). */
typedef void (*KovalinderEventCallback)(unsigned event, void* ctx);
/* As KovalinderEventCallback with the event's data (device events carry bytes). */
typedef void (*KovalinderEventCallbackExt)(unsigned event, const void* data, unsigned length, void* ctx);
/* Push mode: the image, its description, still (1 for a still, also a raw one of
 * Kovalinder_SnapR; 0 for every video frame, raw output too), and the context. The
 * first form describes the image by a 40-byte bitmap header, the second by the first
 * 24 bytes of the frame information, the fourth by the record up to its GPS fields.
 * Called on the library's pipeline thread. */
typedef void (*KovalinderDataCallback)(const void* data, const void* bitmapHeader, int still, void* ctx);
typedef void (*KovalinderDataCallbackV2)(const void* data, const KovalinderFrameInfoV2* info, int still, void* ctx);
typedef void (*KovalinderDataCallbackV4)(const void* data, const KovalinderFrameInfoV4* info, int still, void* ctx);

/* Pull mode: frames are queued and announced by KOVALINDER_EVENT_IMAGE (stills by
 * KOVALINDER_EVENT_STILL_IMAGE); take them with the pull calls. A null callback
 * starts without one. */
KOVALINDER_API KovalinderStatus Kovalinder_StartPullModeWithCallback(KovalinderHandle h,
                                                                     KovalinderEventCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus DllStartPullModeWithCallback(KovalinderHandle h, KovalinderEventCallback callback,
                                                             void* ctx);
/* Pull mode with the extended event callback; a null callback answers 0x80070057. */
KOVALINDER_API KovalinderStatus DllStartPullModeWithCallbackExt(KovalinderHandle h, KovalinderEventCallbackExt callback,
                                                                void* ctx);
/* Push mode: each frame goes to the data callback; a null one answers 0x80070057.
 * V3 and V4 take an event callback (may be null) with a context of its own. */
KOVALINDER_API KovalinderStatus Kovalinder_StartPushMode(KovalinderHandle h, KovalinderDataCallback callback,
                                                         void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV2(KovalinderHandle h, KovalinderDataCallbackV2 callback,
                                                           void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV3(KovalinderHandle h, KovalinderDataCallbackV2 callback,
                                                           void* ctx, KovalinderEventCallback event, void* eventCtx);
KOVALINDER_API KovalinderStatus Kovalinder_StartPushModeV4(KovalinderHandle h, KovalinderDataCallbackV4 callback,
                                                           void* ctx, KovalinderEventCallback event, void* eventCtx);
/* Stops streaming; always 0 with a handle. Lent frames stay valid. */
KOVALINDER_API KovalinderStatus Kovalinder_Stop(KovalinderHandle h);
/* Holds (non-zero) or resumes the camera's frames while streaming (else
 * 0x8000FFFF); 1 when already so. */
KOVALINDER_API KovalinderStatus Kovalinder_Pause(KovalinderHandle h, int pause);
/* Still capture at a still resolution index: one frame, count frames, or count
 * frames delivered raw (SnapR). SnapV2 also chooses the output (0 rgb24, 1 rgb48,
 * 2 rgb32, 3 gray8, 4 gray16, 5 rgb64; 6 and above answer 0x80070057). */
KOVALINDER_API KovalinderStatus Kovalinder_Snap(KovalinderHandle h, unsigned resolution);
KOVALINDER_API KovalinderStatus Kovalinder_SnapN(KovalinderHandle h, unsigned resolution, unsigned count);
KOVALINDER_API KovalinderStatus Kovalinder_SnapR(KovalinderHandle h, unsigned resolution, unsigned count);
KOVALINDER_API KovalinderStatus Kovalinder_SnapV2(KovalinderHandle h, unsigned resolution, unsigned count, int rgb,
                                                  void* extra);
/* Software trigger of count frames, in trigger mode (Kovalinder_put_Int(h,
 * "TriggerMode", 1); 0 is video, 2 external, 3 mixed, 4 self); 0 cancels a pending
 * trigger. The frames arrive as in video mode. */
KOVALINDER_API KovalinderStatus Kovalinder_Trigger(KovalinderHandle h, unsigned short count);
/* Triggers one frame and waits for it (wait in ms; 0: a time from the exposure),
 * pulling it into image as Kovalinder_PullImageV3 does. 0x800704C7 when a stop or
 * a cancelling trigger ended the wait. */
KOVALINDER_API KovalinderStatus Kovalinder_TriggerSync(KovalinderHandle h, unsigned wait, void* image, int bits,
                                                       int rowPitch, KovalinderFrameInfoV3* info);
KOVALINDER_API KovalinderStatus Kovalinder_TriggerSyncV4(KovalinderHandle h, unsigned wait, void* image, int bits,
                                                         int rowPitch, KovalinderFrameInfoV4* info);
/* Drops the queued frames; answers how many it dropped. Frames queued before a
 * change of exposure or gain carry the old one: flush after the change. */
KOVALINDER_API KovalinderStatus Kovalinder_Flush(KovalinderHandle h);

/* ------------------------------------------------------------------------ */
/* Pulling frames                                                            */
/* ------------------------------------------------------------------------ */

/* Each takes the oldest queued frame (or still) into image, in the bits per pixel
 * given (24 or 32 RGB, 48 or 64 RGB of 16-bit samples, 8 or 16 grey; 0: those of the
 * stream's output), rows rowPitch bytes apart (0: each row padded to a multiple of 4
 * bytes; -1: packed). The pull converts, it never rescales: from the default 8-bit
 * output ("RGB" 0, 2 or 3) bits 16, 48 and 64 write the 8-bit values 0..255 in 16-bit
 * samples. Samples of the sensor's depth (0..16383 at 14 bits) come only from a wide
 * pixel format ("BitDepth" 1) with a 16-bit output, "RGB" 1 or 5 (or 4 on a mono
 * camera); there bits 8, 24 and 32 answer 0x80070057. Processed images come bottom
 * row first, as a bitmap holds them; raw output (the option "Raw") comes as the
 * sensor reads out, top row first, 1 byte a sample for 8-bit formats and 2
 * (little-endian, the value in the low bits) for wider ones. Size image by
 * Kovalinder_get_FinalSize. A null image only tells whether a frame is queued.
 * 0x8000000A when none is queued; the Wait forms wait up to wait ms for one and then
 * answer 0x8001011F. A handle that is not streaming answers 0x8000FFFF at once, also
 * to the Wait forms. Frame information and sizes are written only on success. In raw
 * output bits is not looked at: every bits value writes the raw samples, width x
 * height x 1 or 2 bytes, rows rowPitch bytes apart (0: packed). */
KOVALINDER_API KovalinderStatus Kovalinder_PullImage(KovalinderHandle h, void* image, int bits, unsigned* width,
                                                     unsigned* height);
KOVALINDER_API KovalinderStatus Kovalinder_PullStillImage(KovalinderHandle h, void* image, int bits, unsigned* width,
                                                          unsigned* height);
KOVALINDER_API KovalinderStatus Kovalinder_PullImageWithRowPitch(KovalinderHandle h, void* image, int bits,
                                                                 int rowPitch, unsigned* width, unsigned* height);
KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageWithRowPitch(KovalinderHandle h, void* image, int bits,
                                                                      int rowPitch, unsigned* width, unsigned* height);
KOVALINDER_API KovalinderStatus Kovalinder_PullImageV2(KovalinderHandle h, void* image, int bits,
                                                       KovalinderFrameInfoV2* info);
KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageV2(KovalinderHandle h, void* image, int bits,
                                                            KovalinderFrameInfoV2* info);
KOVALINDER_API KovalinderStatus Kovalinder_PullImageWithRowPitchV2(KovalinderHandle h, void* image, int bits,
                                                                   int rowPitch, KovalinderFrameInfoV2* info);
KOVALINDER_API KovalinderStatus DllPullImageWithRowPitchV2(KovalinderHandle h, void* image, int bits, int rowPitch,
                                                           KovalinderFrameInfoV2* info);
KOVALINDER_API KovalinderStatus Kovalinder_PullStillImageWithRowPitchV2(KovalinderHandle h, void* image, int bits,
                                                                        int rowPitch, KovalinderFrameInfoV2* info);
/* V3 and V4: a still when still is non-zero, else a video frame. */
KOVALINDER_API KovalinderStatus Kovalinder_PullImageV3(KovalinderHandle h, void* image, int still, int bits,
                                                       int rowPitch, KovalinderFrameInfoV3* info);
KOVALINDER_API KovalinderStatus DllPullImageV3(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                               KovalinderFrameInfoV3* info);
KOVALINDER_API KovalinderStatus Kovalinder_WaitImageV3(KovalinderHandle h, unsigned wait, void* image, int still,
                                                       int bits, int rowPitch, KovalinderFrameInfoV3* info);
KOVALINDER_API KovalinderStatus Kovalinder_PullImageV4(KovalinderHandle h, void* image, int still, int bits,
                                                       int rowPitch, KovalinderFrameInfoV4* info);
KOVALINDER_API KovalinderStatus DllPullImageV4(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                               KovalinderFrameInfoV4* info);
KOVALINDER_API KovalinderStatus Kovalinder_WaitImageV4(KovalinderHandle h, unsigned wait, void* image, int still,
                                                       int bits, int rowPitch, KovalinderFrameInfoV4* info);
/* As Kovalinder_PullImageV4 into a whole 112-byte frame-information record (the V4
 * form followed by 8 bytes); image and record both null answer 0x80070057. */
KOVALINDER_API KovalinderStatus DllPullImageExt(KovalinderHandle h, void* image, int still, int bits, int rowPitch,
                                                void* record);

/* A frame lent by Kovalinder_PullImagePtr: valid until given back with
 * Kovalinder_PushImagePtr(id), also after Kovalinder_Stop. */
typedef struct {
  unsigned id;         /* give it back by this */
  uint8_t format;      /* KOVALINDER_PIXELFORMAT_* of the raw data */
  uint8_t outputMode;  /* 0..5 as Kovalinder_SnapV2, 255 raw */
  uint8_t rawStill;    /* 1: a still delivered raw */
  uint8_t version;     /* 4 */
  uint8_t reserved[8]; /* 0 */
  const void* info;    /* the frame's 112-byte frame information (V4 form first) */
  uint64_t tag;        /* a still's extra pointer of Kovalinder_SnapV2; else 0 */
  const void* raw;     /* the raw frame data, or null */
  const void* image8;  /* the 8-bit-sample image, or null */
  const void* image16; /* the 16-bit-sample image, or null */
} KovalinderLentFrame;

/* Lends the oldest queued frame (still is non-zero: the oldest still) without a
 * copy; a null frame answers 0x80070057. */
KOVALINDER_API KovalinderStatus Kovalinder_PullImagePtr(KovalinderHandle h, int still, KovalinderLentFrame* frame);
KOVALINDER_API KovalinderStatus DllPullImagePtr(KovalinderHandle h, int still, KovalinderLentFrame* frame);
KOVALINDER_API KovalinderStatus Kovalinder_WaitImagePtr(KovalinderHandle h, unsigned wait, int still,
                                                        KovalinderLentFrame* frame);
/* Gives a lent frame back. */
KOVALINDER_API KovalinderStatus Kovalinder_PushImagePtr(KovalinderHandle h, unsigned id);

/* ------------------------------------------------------------------------ */
/* Callbacks into the processing                                             */
/* ------------------------------------------------------------------------ */

/* Called after the camera's exposure or its colour mode changed. */
typedef void (*KovalinderHookCallback)(void* ctx);
/* Histograms of luminance, red, green and blue, 256 bins each. */
typedef void (*KovalinderHistogramCallback)(const float* histY, const float* histR, const float* histG,
                                            const float* histB, void* ctx);
/* Histogram bins of the full depth; flags tell the depth and the planes held. */
typedef void (*KovalinderHistogramV2Callback)(const unsigned* hist, unsigned flags, void* ctx);
/* Takes the demosaic over: fills dst in the output layout from the mosaic src;
 * answers 0 when it did. */
typedef int (*KovalinderDemosaicCallback)(unsigned fourcc, int width, int height, const void* src, void* dst,
                                          int bitDepth, void* ctx);
/* Told of a processing stage (68: the output is about to be written; 70: a still
 * enters its chain) with the raw frame. */
typedef int (*KovalinderProcessCallback)(int stage, unsigned still, unsigned fourcc, int width, int height,
                                         const void* src, int pixelFormat, void* ctx);
typedef void (*KovalinderTempTintCallback)(int temperature, int tint, void* ctx);
typedef void (*KovalinderWhiteBalanceCallback)(const int gains[3], void* ctx);
typedef void (*KovalinderBlackBalanceCallback)(const unsigned short values[3], void* ctx);

/* Sets the hook called after the exposure changed, or the one called after the
 * colour mode changed; null removes it. Both answer 0 with a handle. */
KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoCallback(KovalinderHandle h, KovalinderHookCallback callback,
                                                            void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_put_ChromeCallback(KovalinderHandle h, KovalinderHookCallback callback,
                                                              void* ctx);
/* These two always answer 0 with a handle; null removes the callback. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Demosaic(KovalinderHandle h, KovalinderDemosaicCallback callback,
                                                        void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_put_Process(KovalinderHandle h, KovalinderProcessCallback callback,
                                                       void* ctx);
/* One histogram of the next frame. */
KOVALINDER_API KovalinderStatus Kovalinder_GetHistogram(KovalinderHandle h, KovalinderHistogramCallback callback,
                                                        void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_GetHistogramV2(KovalinderHandle h, KovalinderHistogramV2Callback callback,
                                                          void* ctx);

/* ------------------------------------------------------------------------ */
/* Resolution, region and binning                                            */
/* ------------------------------------------------------------------------ */

/* Counting getters answer the count itself, or a failure status. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Size(KovalinderHandle h, unsigned width, unsigned height);
KOVALINDER_API KovalinderStatus Kovalinder_get_Size(KovalinderHandle h, int* width, int* height);
/* The size of the delivered image, after region, binning and rotation. */
KOVALINDER_API KovalinderStatus Kovalinder_get_FinalSize(KovalinderHandle h, int* width, int* height);
KOVALINDER_API KovalinderStatus Kovalinder_put_eSize(KovalinderHandle h, unsigned resolution);
KOVALINDER_API KovalinderStatus Kovalinder_get_eSize(KovalinderHandle h, unsigned* resolution);
KOVALINDER_API KovalinderStatus Kovalinder_get_ResolutionNumber(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_get_Resolution(KovalinderHandle h, unsigned resolution, int* width,
                                                          int* height);
KOVALINDER_API KovalinderStatus Kovalinder_get_ResolutionRatio(KovalinderHandle h, unsigned resolution, int* numerator,
                                                               int* denominator);
KOVALINDER_API KovalinderStatus Kovalinder_get_Field(KovalinderHandle h);
/* The raw data's FourCC and bits per sample; both null answer 0x80070057. */
KOVALINDER_API KovalinderStatus Kovalinder_get_RawFormat(KovalinderHandle h, unsigned* fourcc, unsigned* bits);
/* Still resolutions: the count is 0 on a camera without them (and on accessories). */
KOVALINDER_API KovalinderStatus Kovalinder_get_StillResolutionNumber(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_get_StillResolution(KovalinderHandle h, unsigned resolution, int* width,
                                                               int* height);
/* Region of interest in pixels of the current resolution; all 0: the whole frame. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Roi(KovalinderHandle h, unsigned x, unsigned y, unsigned width,
                                                   unsigned height);
KOVALINDER_API KovalinderStatus Kovalinder_get_Roi(KovalinderHandle h, unsigned* x, unsigned* y, unsigned* width,
                                                   unsigned* height);
/* Several regions at once, count entries in each array. */
KOVALINDER_API KovalinderStatus Kovalinder_put_RoiN(KovalinderHandle h, unsigned* xs, unsigned* ys, unsigned* widths,
                                                    unsigned* heights, unsigned count);
KOVALINDER_API KovalinderStatus Kovalinder_put_RoiMode(KovalinderHandle h, int mode, unsigned a, unsigned b);
KOVALINDER_API KovalinderStatus Kovalinder_get_RoiMode(KovalinderHandle h, int* mode, unsigned* a, unsigned* b);
KOVALINDER_API KovalinderStatus Kovalinder_put_XY(KovalinderHandle h, int x, int y);
/* Binning and its method by name; the lists give the names a camera takes. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Binning(KovalinderHandle h, const char* binning, const char* method);
KOVALINDER_API KovalinderStatus Kovalinder_get_Binning(KovalinderHandle h, const char** binning, const char** method);
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningNumber(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningValue(KovalinderHandle h, unsigned index, const char** value);
KOVALINDER_API KovalinderStatus Kovalinder_get_BinningMethod(KovalinderHandle h, unsigned index, const char** method);

/* ------------------------------------------------------------------------ */
/* Exposure                                                                  */
/* ------------------------------------------------------------------------ */

/* Times in microseconds, gains in percent (100 = 1x). Auto exposure: 0 off, 1 on,
 * 2 once; above 2 answers 0x80070057. Its target is the mean brightness it aims at,
 * 16..255 (120). The Range getters give the model's limits and default. */
KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoEnable(KovalinderHandle h, int mode);
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoEnable(KovalinderHandle h, int* mode);
KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoTarget(KovalinderHandle h, unsigned short target);
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoTarget(KovalinderHandle h, unsigned short* target);
KOVALINDER_API KovalinderStatus Kovalinder_put_AutoExpoRange(KovalinderHandle h, unsigned maxTime, unsigned minTime,
                                                             unsigned short maxGain, unsigned short minGain);
KOVALINDER_API KovalinderStatus Kovalinder_get_AutoExpoRange(KovalinderHandle h, unsigned* maxTime, unsigned* minTime,
                                                             unsigned short* maxGain, unsigned short* minGain);
KOVALINDER_API KovalinderStatus Kovalinder_put_MaxAutoExpoTimeAGain(KovalinderHandle h, unsigned time,
                                                                    unsigned short gain);
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxAutoExpoTimeAGain(KovalinderHandle h, unsigned* time,
                                                                    unsigned short* gain);
KOVALINDER_API KovalinderStatus Kovalinder_put_MinAutoExpoTimeAGain(KovalinderHandle h, unsigned time,
                                                                    unsigned short gain);
KOVALINDER_API KovalinderStatus Kovalinder_get_MinAutoExpoTimeAGain(KovalinderHandle h, unsigned* time,
                                                                    unsigned short* gain);
KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoTime(KovalinderHandle h, unsigned time);
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoTime(KovalinderHandle h, unsigned* time);
/* The exposure the sensor really runs at. */
KOVALINDER_API KovalinderStatus Kovalinder_get_RealExpoTime(KovalinderHandle h, unsigned* time);
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpTimeRange(KovalinderHandle h, unsigned* min, unsigned* max,
                                                            unsigned* def);
KOVALINDER_API KovalinderStatus Kovalinder_put_ExpoAGain(KovalinderHandle h, unsigned short gain);
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoAGain(KovalinderHandle h, unsigned short* gain);
KOVALINDER_API KovalinderStatus Kovalinder_get_ExpoAGainRange(KovalinderHandle h, unsigned short* min,
                                                              unsigned short* max, unsigned short* def);

/* ------------------------------------------------------------------------ */
/* Colour, tone and levels                                                   */
/* ------------------------------------------------------------------------ */

/* A rectangle in pixels. */
typedef struct {
  int left;
  int top;
  int right;
  int bottom;
} KovalinderRect;

/* One-shot white balance (by temperature and tint, or by gains) and black balance;
 * the callback tells the result. The OnePush forms are the same calls. */
KOVALINDER_API KovalinderStatus Kovalinder_AwbOnce(KovalinderHandle h, KovalinderTempTintCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_AwbOnePush(KovalinderHandle h, KovalinderTempTintCallback callback,
                                                      void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_AwbInit(KovalinderHandle h, KovalinderWhiteBalanceCallback callback,
                                                   void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_AbbOnce(KovalinderHandle h, KovalinderBlackBalanceCallback callback,
                                                   void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_AbbOnePush(KovalinderHandle h, KovalinderBlackBalanceCallback callback,
                                                      void* ctx);
/* Colour temperature in K (2000..15000) and tint (200..2500, 1000 = none); in
 * temperature-and-tint mode only (the default), else 0x80004001. */
KOVALINDER_API KovalinderStatus Kovalinder_put_TempTint(KovalinderHandle h, int temperature, int tint);
KOVALINDER_API KovalinderStatus Kovalinder_get_TempTint(KovalinderHandle h, int* temperature, int* tint);
/* Red, green and blue gains; in RGB-gain mode only (an id with a leading "@" or "$",
 * or ";wb=rgb"), else 0x80004001. */
KOVALINDER_API KovalinderStatus Kovalinder_put_WhiteBalanceGain(KovalinderHandle h, int gains[3]);
KOVALINDER_API KovalinderStatus Kovalinder_get_WhiteBalanceGain(KovalinderHandle h, int gains[3]);
KOVALINDER_API KovalinderStatus Kovalinder_put_BlackBalance(KovalinderHandle h, unsigned short values[3]);
KOVALINDER_API KovalinderStatus Kovalinder_get_BlackBalance(KovalinderHandle h, unsigned short values[3]);
/* Picture settings of colour processing, default in brackets: hue -180..180 (0),
 * saturation 0..255 (128), brightness -255..255 (0), contrast -255..255 (0), gamma
 * 20..the process-wide maximum gamma (100; the maximum is 180 unless raised). A value
 * outside answers 0x80070057. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Hue(KovalinderHandle h, int hue);
KOVALINDER_API KovalinderStatus Kovalinder_get_Hue(KovalinderHandle h, int* hue);
KOVALINDER_API KovalinderStatus Kovalinder_put_Saturation(KovalinderHandle h, int saturation);
KOVALINDER_API KovalinderStatus Kovalinder_get_Saturation(KovalinderHandle h, int* saturation);
KOVALINDER_API KovalinderStatus Kovalinder_put_Brightness(KovalinderHandle h, int brightness);
KOVALINDER_API KovalinderStatus Kovalinder_get_Brightness(KovalinderHandle h, int* brightness);
KOVALINDER_API KovalinderStatus Kovalinder_put_Contrast(KovalinderHandle h, int contrast);
KOVALINDER_API KovalinderStatus Kovalinder_get_Contrast(KovalinderHandle h, int* contrast);
KOVALINDER_API KovalinderStatus Kovalinder_put_Gamma(KovalinderHandle h, int gamma);
KOVALINDER_API KovalinderStatus Kovalinder_get_Gamma(KovalinderHandle h, int* gamma);
/* 1: monochrome output of a colour camera. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Chrome(KovalinderHandle h, int chrome);
KOVALINDER_API KovalinderStatus Kovalinder_get_Chrome(KovalinderHandle h, int* chrome);
KOVALINDER_API KovalinderStatus Kovalinder_put_Negative(KovalinderHandle h, int negative);
KOVALINDER_API KovalinderStatus Kovalinder_get_Negative(KovalinderHandle h, int* negative);
KOVALINDER_API KovalinderStatus Kovalinder_put_VFlip(KovalinderHandle h, int flip);
KOVALINDER_API KovalinderStatus Kovalinder_get_VFlip(KovalinderHandle h, int* flip);
KOVALINDER_API KovalinderStatus Kovalinder_put_HFlip(KovalinderHandle h, int flip);
KOVALINDER_API KovalinderStatus Kovalinder_get_HFlip(KovalinderHandle h, int* flip);
/* An application tone table for 8-bit and for 16-bit output (256 and 65536
 * entries); null and null removes it. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Linear(KovalinderHandle h, const unsigned char* table8,
                                                      const unsigned short* table16);
KOVALINDER_API KovalinderStatus Kovalinder_put_Curve(KovalinderHandle h, const unsigned char* table8,
                                                     const unsigned short* table16);
/* A 3 x 3 colour matrix, row by row; null restores the model's. */
KOVALINDER_API KovalinderStatus Kovalinder_put_ColorMatrix(KovalinderHandle h, const double matrix[9]);
/* The initial white-balance gains, red, green and blue. */
KOVALINDER_API KovalinderStatus Kovalinder_put_InitWBGain(KovalinderHandle h, const unsigned short gains[3]);
/* Output levels: low and high of output samples 0, 1 and 2 (red, green, blue; blue,
 * green, red in BGR byte order) and of grey. */
KOVALINDER_API KovalinderStatus Kovalinder_put_LevelRange(KovalinderHandle h, unsigned short low[4],
                                                          unsigned short high[4]);
KOVALINDER_API KovalinderStatus Kovalinder_get_LevelRange(KovalinderHandle h, unsigned short low[4],
                                                          unsigned short high[4]);
KOVALINDER_API KovalinderStatus Kovalinder_put_LevelRangeV2(KovalinderHandle h, unsigned short mode,
                                                            const KovalinderRect* rect, unsigned short low[4],
                                                            unsigned short high[4]);
KOVALINDER_API KovalinderStatus Kovalinder_get_LevelRangeV2(KovalinderHandle h, unsigned short* mode,
                                                            KovalinderRect* rect, unsigned short low[4],
                                                            unsigned short high[4]);
KOVALINDER_API KovalinderStatus Kovalinder_LevelRangeAuto(KovalinderHandle h);
/* Vignetting correction: on/off, amount and mid point. */
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetEnable(KovalinderHandle h, int enable);
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetEnable(KovalinderHandle h, int* enable);
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetAmountInt(KovalinderHandle h, int amount);
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetAmountInt(KovalinderHandle h, int* amount);
KOVALINDER_API KovalinderStatus Kovalinder_put_VignetMidPointInt(KovalinderHandle h, int midPoint);
KOVALINDER_API KovalinderStatus Kovalinder_get_VignetMidPointInt(KovalinderHandle h, int* midPoint);
/* The rectangles that white balance, auto exposure and black balance measure. */
KOVALINDER_API KovalinderStatus Kovalinder_put_AWBAuxRect(KovalinderHandle h, const KovalinderRect* rect);
KOVALINDER_API KovalinderStatus Kovalinder_get_AWBAuxRect(KovalinderHandle h, KovalinderRect* rect);
KOVALINDER_API KovalinderStatus Kovalinder_put_AEAuxRect(KovalinderHandle h, const KovalinderRect* rect);
KOVALINDER_API KovalinderStatus Kovalinder_get_AEAuxRect(KovalinderHandle h, KovalinderRect* rect);
KOVALINDER_API KovalinderStatus Kovalinder_put_ABBAuxRect(KovalinderHandle h, const KovalinderRect* rect);
KOVALINDER_API KovalinderStatus Kovalinder_get_ABBAuxRect(KovalinderHandle h, KovalinderRect* rect);

/* ------------------------------------------------------------------------ */
/* Device properties and information                                         */
/* ------------------------------------------------------------------------ */

/* Speed level 0 .. Kovalinder_get_MaxSpeed. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Speed(KovalinderHandle h, unsigned short speed);
KOVALINDER_API KovalinderStatus Kovalinder_get_Speed(KovalinderHandle h, unsigned short* speed);
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxSpeed(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_get_FanMaxSpeed(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_get_MaxBitDepth(KovalinderHandle h);
/* Mains frequency, against the flicker of lamps: 0 60 Hz, 1 50 Hz, 2 none (the
 * default). */
KOVALINDER_API KovalinderStatus Kovalinder_put_HZ(KovalinderHandle h, int hz);
KOVALINDER_API KovalinderStatus Kovalinder_get_HZ(KovalinderHandle h, int* hz);
/* Bin or skip mode of the resolutions. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Mode(KovalinderHandle h, int mode);
KOVALINDER_API KovalinderStatus Kovalinder_get_Mode(KovalinderHandle h, int* mode);
KOVALINDER_API KovalinderStatus Kovalinder_put_RealTime(KovalinderHandle h, int value);
KOVALINDER_API KovalinderStatus Kovalinder_get_RealTime(KovalinderHandle h, int* value);
/* Sensor temperature, 0.1 degC; the setter sets the cooler target (a negative
 * target as its 16-bit two's complement: (unsigned short)(short)-100 is -10.0 degC).
 * The cooler itself is switched by the named feature "TECEnable", the fan by "Fan"
 * (0 .. Kovalinder_get_FanMaxSpeed); 0x80004001 on a model without them. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Temperature(KovalinderHandle h, unsigned short temperature);
KOVALINDER_API KovalinderStatus Kovalinder_get_Temperature(KovalinderHandle h, short* temperature);
KOVALINDER_API KovalinderStatus Kovalinder_get_MonoMode(KovalinderHandle h);
/* Pixel size in micrometres at a resolution. */
KOVALINDER_API KovalinderStatus Kovalinder_get_PixelSize(KovalinderHandle h, unsigned resolution, float* x, float* y);
/* The frames received from the camera over the last 1 to 1.5 s and that span in ms
 * (frames * 1000 / time is the camera's frame rate), and the frames received since
 * the start; in the stream's first second the span runs from its first frame. The
 * reading does not restart at each call, and it counts frames that the "Framerate"
 * limit holds back. */
KOVALINDER_API KovalinderStatus Kovalinder_get_FrameRate(KovalinderHandle h, unsigned* frames, unsigned* time,
                                                         unsigned* total);
/* Fills a focus-motor record of the camera. */
KOVALINDER_API KovalinderStatus Kovalinder_get_FocusMotor(KovalinderHandle h, void* record);
/* The index-th pixel format that the camera supports into format; index -1 writes
 * their count into format. Answers 0. */
KOVALINDER_API KovalinderStatus Kovalinder_get_PixelFormatSupport(KovalinderHandle h, int index, int* format);

/* The self-trigger: a frame is delivered when the sensing area crosses the
 * thresholds. A null record answers 0x80070057. */
typedef struct {
  unsigned left, top, width, height; /* sensing area, pixels */
  unsigned threshold1, threshold2;
  unsigned expoTime;       /* microseconds */
  unsigned short expoGain; /* percent */
  unsigned short count1, count2;
  uint8_t reserved[2];
} KovalinderSelfTrigger;

/* Sets or reads the self-trigger record. */
KOVALINDER_API KovalinderStatus Kovalinder_put_SelfTrigger(KovalinderHandle h, const KovalinderSelfTrigger* record);
KOVALINDER_API KovalinderStatus Kovalinder_get_SelfTrigger(KovalinderHandle h, KovalinderSelfTrigger* record);

/* Texts of the camera, terminated, into buffers of 32 bytes; 0x80004001 when the
 * camera has none. */
KOVALINDER_API KovalinderStatus Kovalinder_get_SerialNumber(KovalinderHandle h, char serial[32]);
KOVALINDER_API KovalinderStatus Kovalinder_get_FwVersion(KovalinderHandle h, char* version);
KOVALINDER_API KovalinderStatus Kovalinder_get_HwVersion(KovalinderHandle h, char* version);
KOVALINDER_API KovalinderStatus Kovalinder_get_ProductionDate(KovalinderHandle h, char* date);
KOVALINDER_API KovalinderStatus Kovalinder_get_FpgaVersion(KovalinderHandle h, char* version);
KOVALINDER_API KovalinderStatus Kovalinder_get_Revision(KovalinderHandle h, unsigned short* revision);

/* Numeric options by code on an open handle (see also the null-handle forms). */
KOVALINDER_API KovalinderStatus DllIspEnable(KovalinderHandle h, int value);
/* Replaces the settings store and applies it as an open does, when not streaming
 * (else 0x8000FFFF): text "x.ini", "x.json" or "eeprom=ADDR" ("" is "eeprom=0"). A
 * file that does not parse answers 0x8007000B and keeps the old store. "factory"
 * and "preset=NAME" apply the factory settings or the named preset.
 * Kovalinder_export_Cfg writes the current settings to "x.ini" or "x.json" (by the
 * extension), to the store's EEPROM block ("*") or to a block at an EEPROM address
 * ("0x40"); 0x80004001 when the camera keeps no settings. */
KOVALINDER_API KovalinderStatus Kovalinder_Load(KovalinderHandle h, const char* text);
KOVALINDER_API KovalinderStatus Kovalinder_export_Cfg(KovalinderHandle h, const char* path);

/* ------------------------------------------------------------------------ */
/* Calibration and defects                                                   */
/* ------------------------------------------------------------------------ */

/* Flat field, dark field and fixed pattern: learn from the coming frames of a
 * running stream (the number to average is the named feature "FFCInit", "DFCInit"
 * or "FPNCInit", 1..99; "FFCInitDef" and the others read 5, but until a count is
 * given a Once call averages one frame; the event FLAT_FIELD_CHANGED, DARK_FIELD_CHANGED
 * or FIXED_PATTERN_CHANGED tells a map is built), switch the correction on with
 * "FFCEnable", "DFCEnable" or "FPNCEnable", and export or import it as a file: a path
 * ending in ".raw" is the averaged frame itself, any other the map with a header.
 * "FFCEnable", "DFCEnable" or "FPNCEnable" 1 before a map exists (learnt or imported)
 * answers 0x8000FFFF, also in raw output. Raw output ("Raw" 1) passes frames with
 * only the stored defect pixels corrected, the black level and software binning
 * applied: nothing averages raw frames, so there the three Once calls and "FFCInit",
 * "DFCInit" and "FPNCInit" answer 0x8000FFFF, and an imported map with its correction
 * switched on leaves raw frames as they are. The second raw form ("Raw" -1) runs the
 * corrections on the raw frame itself (flat field, dark field, fixed pattern, black
 * and white balance, the linear table) and passes that: it learns maps as processed
 * output does.
 * "FFCInit", "DFCInit" and "FPNCInit" store the count and, while streaming, start
 * the capture at once; while stopped they answer 0x8000FFFF with the count stored
 * all the same, and the Once calls answer 0x8000FFFF. A Once call while streaming
 * starts a capture with the count stored, and restarts one under way from its first
 * frame. The capture averages the frames that the library processes after it
 * started; frames already queued are not among them, so follow it by the status
 * word "FFCStatus", "DFCStatus" or "FPNCStatus", not by the frames you pull: while it
 * averages, bits 16 to 23 hold the count and bits 8 to 15 the frames taken so far,
 * and the low byte still tells the map in use before (0 none, 1 on, 2 off). Once
 * bits 8 to 23 read 0 the capture has ended: the word is 2 for a new map not yet on,
 * or 1 when the correction was on and the new map replaced the old one in use.
 * An export without a map answers 0x8000FFFF; an import answers 0x80070057 for a file
 * of another size, bit depth or kind, 1 when it replaced a map. The OnePush forms
 * are the same calls. */
KOVALINDER_API KovalinderStatus Kovalinder_FfcOnce(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_FfcOnePush(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_DfcOnce(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_DfcOnePush(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_FpncOnce(KovalinderHandle h);
KOVALINDER_API KovalinderStatus Kovalinder_FfcExport(KovalinderHandle h, const char* path);
KOVALINDER_API KovalinderStatus Kovalinder_FfcImport(KovalinderHandle h, const char* path);
KOVALINDER_API KovalinderStatus Kovalinder_DfcExport(KovalinderHandle h, const char* path);
KOVALINDER_API KovalinderStatus Kovalinder_DfcImport(KovalinderHandle h, const char* path);
KOVALINDER_API KovalinderStatus Kovalinder_FpncExport(KovalinderHandle h, const char* path);
KOVALINDER_API KovalinderStatus Kovalinder_FpncImport(KovalinderHandle h, const char* path);
/* The camera's defect-pixel table: read it again from the camera (so that a table
 * just written takes effect), read the handle's copy (release the list with
 * ExtFreeDefect; a null list pointer answers 0x80070057), or write it to the camera
 * (lists as ExtReadDefect gives them, one per table of the model; length is the
 * most the stored table may take, 0 meaning 8192, at most 0x400000). A point
 * outside its resolution or a wrong list count answers 0x80070057, a table that
 * does not fit 0x8007000E. A write that succeeds answers the number of bytes
 * stored on the camera, not 0. */
KOVALINDER_API KovalinderStatus DllResetDefect(KovalinderHandle h);
KOVALINDER_API KovalinderStatus ExtReadDefect(KovalinderHandle h, void** list);
KOVALINDER_API KovalinderStatus ExtWriteDefect(KovalinderHandle h, void* table, unsigned length);
/* Releases a list of ExtReadDefect: a 32-bit count, then at offset 8 that many
 * table pointers. Null does nothing. */
KOVALINDER_API void ExtFreeDefect(void* list);

/* ------------------------------------------------------------------------ */
/* Device memory, pipes, lines and raw requests                              */
/* ------------------------------------------------------------------------ */

/* Reads or writes the application's part of the camera EEPROM, which begins behind
 * the camera's own 192 bytes; an address with bit 31 set counts from the EEPROM's
 * start instead. A null buffer answers 0x80004003, a length of 0 0x80070057. */
KOVALINDER_API KovalinderStatus Kovalinder_read_EEPROM(KovalinderHandle h, unsigned address, unsigned char* buffer,
                                                       unsigned length);
KOVALINDER_API KovalinderStatus Kovalinder_write_EEPROM(KovalinderHandle h, unsigned address,
                                                        const unsigned char* buffer, unsigned length);
/* The accessory window of the camera EEPROM. */
KOVALINDER_API KovalinderStatus DllRdEEPROM(KovalinderHandle h, unsigned offset, unsigned char* buffer,
                                            unsigned length);
KOVALINDER_API KovalinderStatus DllWrEEPROM(KovalinderHandle h, unsigned offset, const unsigned char* buffer,
                                            unsigned length);
/* Flash: action bits 0xFD000000 are refused by Kovalinder_rwc_Flash (0x80070057)
 * and passed on by DllRwcFlash. */
KOVALINDER_API KovalinderStatus Kovalinder_rwc_Flash(KovalinderHandle h, unsigned action, unsigned address,
                                                     unsigned length, void* buffer);
KOVALINDER_API KovalinderStatus DllRwcFlash(KovalinderHandle h, unsigned action, unsigned address, unsigned length,
                                            void* buffer);
/* Reads the camera's pipe: blocks until data come and answers the bytes read. A
 * read beside a stream is ended by the stream's stop, and any read by the handle's
 * close (which waits for it); an ended read answers 0x8000FFFF. */
KOVALINDER_API KovalinderStatus Kovalinder_read_Pipe(KovalinderHandle h, unsigned pipe, void* buffer, unsigned length);
KOVALINDER_API KovalinderStatus Kovalinder_write_Pipe(KovalinderHandle h, unsigned pipe, const void* buffer,
                                                      unsigned length);
KOVALINDER_API KovalinderStatus Kovalinder_feed_Pipe(KovalinderHandle h, unsigned pipe);
KOVALINDER_API KovalinderStatus Kovalinder_read_UART(KovalinderHandle h, unsigned char* buffer, unsigned length);
KOVALINDER_API KovalinderStatus Kovalinder_write_UART(KovalinderHandle h, const unsigned char* buffer, unsigned length);
/* Reads (odd codes, into out) or sets (even codes, to value) a property of IO line
 * line: 3/4 line mode, 7/8 inverter, 9/10 input activation, 11/12 debouncer time,
 * 13/14 trigger source, 15/16 trigger delay (us), 17/18 burst counter, then counter,
 * PWM, strobe, user output and pulse codes. 0x80004001 on a model whose ioLineCount
 * is 0; 0x80070057 for a line past it. Written values are saved with the settings. */
KOVALINDER_API KovalinderStatus Kovalinder_IoControl(KovalinderHandle h, unsigned line, unsigned code, int value,
                                                     int* out);
/* An LED's state; state 2 with a period below 500 ms runs at 500 ms. */
KOVALINDER_API KovalinderStatus Kovalinder_put_LEDState(KovalinderHandle h, unsigned short led, unsigned short state,
                                                        unsigned short period);
/* A guide pulse on the ST4 port (direction, duration in ms), and whether one runs;
 * 0x80004001 on a camera without the port. */
KOVALINDER_API KovalinderStatus Kovalinder_ST4PlusGuide(KovalinderHandle h, unsigned direction, unsigned duration);
KOVALINDER_API KovalinderStatus Kovalinder_ST4PlusGuideState(KovalinderHandle h);
/* A raw vendor request: scramble (non-zero: index and value with the device's key),
 * request code, direction (1 device to host), index, value, data of length bytes;
 * transferred receives the bytes moved on success. 0x80004001 off USB. */
KOVALINDER_API KovalinderStatus DllVenReq(KovalinderHandle h, int scramble, unsigned char request, int direction,
                                          unsigned short index, unsigned short value, void* buffer,
                                          unsigned short length, unsigned* transferred);
KOVALINDER_API KovalinderStatus DllSetHwEvent(KovalinderHandle h, unsigned event, unsigned enable);

/* ------------------------------------------------------------------------ */
/* Accessories and lens                                                      */
/* ------------------------------------------------------------------------ */

/* A focuser action (KOVALINDER_FOVEL_*) with a value; out receives a reading. Only
 * the focusers (KOVALINDER_FLAG_FOCUSER) take it: any other device answers 0x80004001.
 * Answers: 0 done; 1 a setting given its stored value (nothing sent), or a reading
 * with a null out; 0x80070057 an unknown action or a value out of its range, with
 * nothing sent; otherwise the failure of the request to the device. Every action
 * returns as soon as the focuser has the request: a move goes on after the call, so
 * poll KOVALINDER_FOVEL_GET_MOVING. Positions are motor steps from 0 to the maximum
 * position. "Kept" settings stay in the focuser across power cycles: the USB
 * focuser (14ad) writes its settings and position to its own memory at
 * Kovalinder_Close when one changed; the HID focuser (16c4) keeps each as it is
 * set (the move flag with the next move).
 * The camera options "FocusPos" and "MotorPos" are for cameras with a focus motor,
 * not for these focusers. The ids 9 to 16 are settings of the focuser's firmware
 * whose effect is not described; leave them at their defaults.
 * Exceptions to the answers above: KOVALINDER_FOVEL_PUT_REVERSE is sent every time
 * and answers 0 also for the value in force, and KOVALINDER_FOVEL_GET_POSITION with
 * a null out answers 0 without asking the device.
 * A move counts its steps from the position read at the start of the call, so a move
 * given while the focuser moves ends short by the way travelled during the call
 * (the HID focuser's writes take 16 ms each: a move to 0 given mid-move ended at 966
 * over the simulator). Stop it with KOVALINDER_FOVEL_STOP, wait until
 * KOVALINDER_FOVEL_GET_MOVING reads 0, then move. */
KOVALINDER_API KovalinderStatus Kovalinder_Fovel(KovalinderHandle h, int action, int value, int* out);

/* Focuser actions: PUT_ set from value, GET_ read into out (value ignored). */
#define KOVALINDER_FOVEL_MOVE 1         /* start a move to position value, 0..maximum position */
#define KOVALINDER_FOVEL_GET_POSITION 2 /* the position now, steps */
#define KOVALINDER_FOVEL_SET_POSITION 3 /* call the present position value (0..maximum); no move */
#define KOVALINDER_FOVEL_PUT_REVERSE 5  /* 1 reverses the motor's direction, 0 not (default); kept */
#define KOVALINDER_FOVEL_GET_REVERSE 6
#define KOVALINDER_FOVEL_CLEAR_FLAG 7    /* clears a firmware flag: only value 0 is taken; kept */
#define KOVALINDER_FOVEL_GET_FLAG 8      /* that flag, 0 or 1 */
#define KOVALINDER_FOVEL_PUT_SETTING_A 9 /* firmware setting, 0..1000, default 100; kept */
#define KOVALINDER_FOVEL_GET_SETTING_A 10
#define KOVALINDER_FOVEL_PUT_SETTING_B 11 /* firmware setting, 0..5000, default 1000; kept */
#define KOVALINDER_FOVEL_GET_SETTING_B 12
#define KOVALINDER_FOVEL_PUT_MOVE_FLAG 13 /* firmware flag sent with every move, 0 (default) or 1; kept */
#define KOVALINDER_FOVEL_GET_MOVE_FLAG 14
#define KOVALINDER_FOVEL_PUT_SETTING_C 15 /* firmware setting, 0..255, default 0; kept */
#define KOVALINDER_FOVEL_GET_SETTING_C 16
#define KOVALINDER_FOVEL_GET_TEMPERATURE 20  /* 0.1 degC; a reading stands for 2 s */
#define KOVALINDER_FOVEL_GET_MOVING 22       /* 1 while the motor moves, else 0 */
#define KOVALINDER_FOVEL_STOP 23             /* stops the motor where it is */
#define KOVALINDER_FOVEL_PUT_MAX_POSITION 27 /* the largest position, 0..65000, default 60000; kept */
#define KOVALINDER_FOVEL_GET_MAX_POSITION 28
/* The smallest, largest and default value of the setting whose PUT_ or GET_ id is
 * value (5 to 28; the largest of the three flags reads 0); other ids 0x80070057. */
#define KOVALINDER_FOVEL_GET_MIN 253
#define KOVALINDER_FOVEL_GET_MAX 254
#define KOVALINDER_FOVEL_GET_DEFAULT 255
/* Fill the lens-information and autofocus-state records of a lens mount. */
KOVALINDER_API KovalinderStatus Kovalinder_get_LensInfo(KovalinderHandle h, void* record);
KOVALINDER_API KovalinderStatus Kovalinder_get_AFState(KovalinderHandle h, void* record);
/* Autofocus mode; the further values are kept for older applications. */
KOVALINDER_API KovalinderStatus Kovalinder_put_AFMode(KovalinderHandle h, unsigned mode, int a, unsigned b, unsigned c);
KOVALINDER_API KovalinderStatus Kovalinder_put_AFRoi(KovalinderHandle h, unsigned x, unsigned y, unsigned width,
                                                     unsigned height);
KOVALINDER_API KovalinderStatus Kovalinder_get_AFRoi(KovalinderHandle h, unsigned* x, unsigned* y, unsigned* width,
                                                     unsigned* height);
KOVALINDER_API KovalinderStatus Kovalinder_put_AFAperture(KovalinderHandle h, int aperture);
KOVALINDER_API KovalinderStatus Kovalinder_put_AFFMPos(KovalinderHandle h, int position);

/* ------------------------------------------------------------------------ */
/* Options and named features                                                */
/* ------------------------------------------------------------------------ */

/* On a handle: an option by its code, or by the name of its named feature (names
 * ignore case), for example "TriggerMode", "BitDepth", "Fan", "TECEnable",
 * "TECTarget", "Raw", "RGB", "DFCEnable", "DFCInit", "DumpCfg". Kovalinder_put_Str
 * also takes the commands "PresetSave" (a name), "PresetExport" and "PresetImport" (a
 * path), "ExportCfg" and "ImportCfg" (as Kovalinder_export_Cfg and Kovalinder_Load)
 * and "Factory". An unknown name answers 0x80070057; a feature or value the camera
 * lacks 0x80004001.
 * With a null handle these set and read the process-wide options: the cooler
 * target bounds "MinTecTarget" and "MaxTecTarget" (0.1 degC; below -2730 means
 * unset), "MaxGamma" (180..400), "TecFan", and for the setters also
 * "ToneMapping" and "TriggerMode". Names ignore case. */
KOVALINDER_API KovalinderStatus Kovalinder_put_Option(KovalinderHandle h, unsigned option, int value);
KOVALINDER_API KovalinderStatus Kovalinder_get_Option(KovalinderHandle h, unsigned option, int* value);
KOVALINDER_API KovalinderStatus Kovalinder_put_Int(KovalinderHandle h, const char* name, int value);
KOVALINDER_API KovalinderStatus Kovalinder_get_Int(KovalinderHandle h, const char* name, int* value);
/* The value is a word: "Logarithmic" for "ToneMapping", "External" for "TriggerMode". */
KOVALINDER_API KovalinderStatus Kovalinder_put_Str(KovalinderHandle h, const char* name, const char* value);
/* "Version" (any case) copies the 18-byte version text, with or without a handle. */
KOVALINDER_API KovalinderStatus Kovalinder_get_Str(KovalinderHandle h, const char* name, char* value);
KOVALINDER_API KovalinderStatus Kovalinder_get_StrPtr(KovalinderHandle h, const char* name, const char** value);
/* Without a handle: writePtr sets the process-wide option of that name;
 * readPtr answers "maxdefectsize", "maxdefectpixel", "mintectarget" and
 * "maxgamma" (exact case). */
KOVALINDER_API KovalinderStatus Kovalinder_writePtr(KovalinderHandle h, const char* key, int value, void* ptr);
KOVALINDER_API KovalinderStatus Kovalinder_readPtr(KovalinderHandle h, const char* key, int arg, void* out);
KOVALINDER_API KovalinderStatus DllWritePtr(KovalinderHandle h, const char* key, int value, void* ptr);
KOVALINDER_API KovalinderStatus DllReadPtr(KovalinderHandle h, const char* key, int arg, void* out);

/* ------------------------------------------------------------------------ */
/* Firmware update                                                           */
/* ------------------------------------------------------------------------ */

/* The progress of an update, in percent from 0 to 100. */
typedef void (*KovalinderProgressCallback)(int percent, void* ctx);

/* Updates the firmware of the device with this id from a package file, blocking the
 * caller until it has finished (seconds to a minute and more). The package is read
 * and checked whole before the device is opened: a package that is truncated,
 * altered, built with another key or meant for another model or hardware version
 * answers 0x80070057 and leaves the device untouched; so does one with no image.
 * An image that this device cannot take by its road (a sensor image over USB, a logic
 * image over HID) answers 0x80004001 before anything is erased. Other results:
 * 0x8001011F when the boot loader did not appear or the flash stayed busy,
 * 0x80070017 when the flash did not read back as written, 0x80004005 for a short
 * read-back, 0x80004003 for a null id or path, otherwise the failing step's status.
 * progress may be null; it is called on the caller's thread. */
KOVALINDER_API KovalinderStatus Kovalinder_Update(const char* id, const char* path, KovalinderProgressCallback progress,
                                                  void* ctx);
/* Writes one flash block of an open device in update mode (target 0 the sensor
 * bank, 0xFF the main bank) at address, padding a short block with 0xFF to
 * blockSize, and unless noVerify reads it back, up to five times, 0x80070017 when it
 * never matches. On a HID device data null with address 0 or 0xFFFFFFFF is the start
 * or end mark of an image of length bytes. 0x80070057 for a null handle, a block size
 * of 0 or above 65535, or a length above the block size. */
KOVALINDER_API KovalinderStatus DllWriteFlashBlock(KovalinderHandle h, int noVerify, unsigned target, const void* data,
                                                   unsigned length, unsigned address, unsigned blockSize);

/* ------------------------------------------------------------------------ */
/* Standalone image functions (no handle)                                    */
/* ------------------------------------------------------------------------ */

/* Demosaics a raw Bayer frame into RGB. fourcc names the colour order (for example
 * "RGGB" in memory order); input samples are 8-bit (inBits 8) or 16-bit with inBits
 * significant bits. Kovalinder_deBayer writes 24 bits per pixel; Kovalinder_deBayerV2
 * writes outBits per pixel (24, 32, 48 or 64). 0 when written; 0x80004003 for a null
 * pointer; 0x80070057 for a size below 1 or unsupported bits, nothing written;
 * 0x8007000E without memory. */
KOVALINDER_API KovalinderStatus Kovalinder_deBayer(unsigned fourcc, int width, int height, const void* input,
                                                   void* output, unsigned char inBits);
KOVALINDER_API KovalinderStatus Kovalinder_deBayerV2(unsigned fourcc, int width, int height, const void* input,
                                                     void* output, unsigned char inBits, unsigned char outBits);

/* The focus measure of an image: of its centred window of a fifth of each side, or
 * of the given window. Larger is sharper; -1.0 when the arguments are refused. */
KOVALINDER_API double Kovalinder_calc_ClarityFactor(const void* image, int bits, unsigned width, unsigned height);
KOVALINDER_API double Kovalinder_calc_ClarityFactorV2(const void* image, int bits, unsigned width, unsigned height,
                                                      unsigned x, unsigned y, unsigned w, unsigned h);

/* White-balances a bottom-up BGR image in place by the grey world of the rectangle
 * [left, right) x [top, bottom). bits 8 or less: 8-bit samples; 9..16: 16-bit samples.
 * 0 when rebalanced, 1 when left unchanged. */
KOVALINDER_API KovalinderStatus DllAwbOnce(void* image, int width, int height, int left, int top, int right, int bottom,
                                           int bits);

/* ------------------------------------------------------------------------ */
/* Calibration and white-balance conversions (no handle)                     */
/* ------------------------------------------------------------------------ */

/* Writes a flat-field calibration file averaged from count frames of width x height
 * samples (8-bit, or 16-bit when bits is above 8; rows unpadded). fourcc "GBRG",
 * "RGGB", "BGGR" or "GRBG" (in memory order, its letters the colours of the even row
 * then the odd row) evens out each colour on its own; any other value treats all
 * pixels as one colour. 0 when written; 0x80070057 for a null or empty argument, a
 * null frame, frames without signal or a file that cannot be created; 0x80004005
 * when the file could not be written completely; 0x8007000E without memory. */
KOVALINDER_API KovalinderStatus Kovalinder_FfcFile(const void* const* frames, unsigned count, unsigned width,
                                                   unsigned height, unsigned fourcc, unsigned bits, const char* path);

/* The colour temperature (K) and tint (1000 = none) of the light that the gains
 * (red, green, blue; 256 = 1.0) neutralise. Both are always written; 0 when they lie
 * in 2000..15000 K and 200..2500, else 0x80070057 (also for a null pointer). */
KOVALINDER_API KovalinderStatus Kovalinder_Gain2TempTint(const int gains[3], int* temperature, int* tint);
/* The gains (red, green, blue; 256 = 1.0) that neutralise light of this temperature
 * and tint, each clamped to its range first. A null gains pointer does nothing. */
KOVALINDER_API void Kovalinder_TempTint2Gain(int temperature, int tint, int gains[3]);

/* ------------------------------------------------------------------------ */
/* Interfaces that this build does not contain: each answers 0x80004001.     */
/* ------------------------------------------------------------------------ */

typedef void (*KovalinderCallback)(void* ctx);

/* Network, PCI and camera-transport-layer devices: 0x80004001. */
KOVALINDER_API KovalinderStatus Kovalinder_GigeEnable(KovalinderCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_GigeEnableV2(KovalinderCallback callback, void* ctx, const char* text);
KOVALINDER_API KovalinderStatus Kovalinder_PciEnable(KovalinderCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus Kovalinder_CtiEnable(KovalinderCallback callback, void* ctx, void* extra);
KOVALINDER_API KovalinderStatus DllGigeEnable(KovalinderCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus DllInitPci(KovalinderCallback callback, void* ctx);
KOVALINDER_API KovalinderStatus DllInitCti(KovalinderCallback callback, void* ctx, void* extra);
KOVALINDER_API KovalinderStatus DllGigeWriteId(void);
KOVALINDER_API KovalinderStatus DllGigeReadId(void);

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------------ */
/* Layout checks of the public records (64-bit platforms)                    */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#define KOVALINDER_STATIC_ASSERT static_assert
#else
#define KOVALINDER_STATIC_ASSERT _Static_assert
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, flag) == 8, "KovalinderModel.flag");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, maxSpeed) == 16, "KovalinderModel.maxSpeed");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, previewCount) == 20, "KovalinderModel.previewCount");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, stillCount) == 24, "KovalinderModel.stillCount");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, maxFanSpeed) == 28, "KovalinderModel.maxFanSpeed");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, ioLineCount) == 32, "KovalinderModel.ioLineCount");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, pixelSizeX) == 36, "KovalinderModel.pixelSizeX");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, pixelSizeY) == 40, "KovalinderModel.pixelSizeY");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, resolutions) == 44, "KovalinderModel.resolutions");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModel, resolutions) + sizeof(KovalinderResolution) * 16 == 172,
                         "KovalinderModel ends at 172");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModelV1, flag) == 8, "KovalinderModelV1.flag");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModelV1, maxSpeed) == 12, "KovalinderModelV1.maxSpeed");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModelV1, previewCount) == 16, "KovalinderModelV1.previewCount");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModelV1, stillCount) == 20, "KovalinderModelV1.stillCount");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderModelV1, resolutions) == 24, "KovalinderModelV1.resolutions");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderDeviceRecord, id) == 64, "KovalinderDeviceRecord.id");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderDeviceRecord, model) == 128, "KovalinderDeviceRecord.model");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderDeviceRecord) == 136, "KovalinderDeviceRecord size");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderDeviceRecordV1, model) == 128, "KovalinderDeviceRecordV1.model");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderDeviceRecordV1) == 136, "KovalinderDeviceRecordV1 size");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderLentFrame, info) == 16, "KovalinderLentFrame.info");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderLentFrame, image16) == 48, "KovalinderLentFrame.image16");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderLentFrame) == 56, "KovalinderLentFrame size");
#endif

/* The frame information forms hold no pointer, so they match on every platform. */
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV2, flag) == 8, "KovalinderFrameInfoV2.flag");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV2, seq) == 12, "KovalinderFrameInfoV2.seq");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV2, timestamp) == 16, "KovalinderFrameInfoV2.timestamp");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderFrameInfoV2) == 24, "KovalinderFrameInfoV2 size");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV3, timestamp) == 16, "KovalinderFrameInfoV3.timestamp");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV3, expotime) == 28, "KovalinderFrameInfoV3.expotime");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV3, expogain) == 32, "KovalinderFrameInfoV3.expogain");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderFrameInfoV3) == 40, "KovalinderFrameInfoV3 size");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, expotime) == 28, "KovalinderFrameInfoV4.expotime");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, expogain) == 32, "KovalinderFrameInfoV4.expogain");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, lum) == 44, "KovalinderFrameInfoV4.lum");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, fv) == 48, "KovalinderFrameInfoV4.fv");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, utcstart) == 72, "KovalinderFrameInfoV4.utcstart");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, utcend) == 80, "KovalinderFrameInfoV4.utcend");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, longitude) == 88, "KovalinderFrameInfoV4.longitude");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, latitude) == 92, "KovalinderFrameInfoV4.latitude");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, altitude) == 96, "KovalinderFrameInfoV4.altitude");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderFrameInfoV4, satellite) == 100, "KovalinderFrameInfoV4.satellite");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderFrameInfoV4) == 104, "KovalinderFrameInfoV4 size");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderRect) == 16, "KovalinderRect size");
KOVALINDER_STATIC_ASSERT(offsetof(KovalinderSelfTrigger, expoGain) == 28, "KovalinderSelfTrigger.expoGain");
KOVALINDER_STATIC_ASSERT(sizeof(KovalinderSelfTrigger) == 36, "KovalinderSelfTrigger size");

/* NOLINTEND(modernize-deprecated-headers, modernize-use-using) */
#endif /* KOVALINDER_H */
