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
#define KOVALINDER_EVENT_FRONT_OVERFLOW 0x0010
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
 * (V4) bytes of one record, so each form begins with the one before it. Little-endian. */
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

/* Opens (creates anew) the log file and switches on wall-clock stamps.
 * 0x8000FFFF when a log is open already; 0x80070057 for a null path, a missing
 * directory or an invalid name; 0x80070005 without permission; else 0x80004005. */
KOVALINDER_API KovalinderStatus Kovalinder_log_File(const char* path);

/* Log level 0 none, 1 error, 2 debug, 3 or 4 verbose. Answers 1 when that level
 * was in force already and 0x80070057 above 4. */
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
 * keeps its old name. */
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
/* Options and named features                                                */
/* ------------------------------------------------------------------------ */

/* With a null handle these set and read the process-wide options: the cooler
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

#endif /* KOVALINDER_H */
