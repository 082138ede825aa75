// Every libusb and hidapi function that the simulated bus defines, in one place.
// The library may call only these: a call that fell through to the real library
// would hand it a simulated object. The simulator's build refers to each of them,
// so a name listed here and not defined fails its link.
#pragma once

#define KOVSIM_LIBUSB_FUNCTIONS(X)          \
  X(libusb_init)                            \
  X(libusb_exit)                            \
  X(libusb_set_option)                      \
  X(libusb_get_device_list)                 \
  X(libusb_free_device_list)                \
  X(libusb_ref_device)                      \
  X(libusb_unref_device)                    \
  X(libusb_get_device_descriptor)           \
  X(libusb_get_bus_number)                  \
  X(libusb_get_port_number)                 \
  X(libusb_get_port_numbers)                \
  X(libusb_get_parent)                      \
  X(libusb_get_device_address)              \
  X(libusb_get_device_speed)                \
  X(libusb_has_capability)                  \
  X(libusb_hotplug_register_callback)       \
  X(libusb_hotplug_deregister_callback)     \
  X(libusb_handle_events_timeout)           \
  X(libusb_handle_events_timeout_completed) \
  X(libusb_handle_events)                   \
  X(libusb_error_name)                      \
  X(libusb_strerror)                        \
  X(libusb_get_version)                     \
  X(libusb_open)                            \
  X(libusb_close)                           \
  X(libusb_get_device)                      \
  X(libusb_set_auto_detach_kernel_driver)   \
  X(libusb_get_configuration)               \
  X(libusb_claim_interface)                 \
  X(libusb_release_interface)               \
  X(libusb_reset_device)                    \
  X(libusb_clear_halt)                      \
  X(libusb_control_transfer)                \
  X(libusb_bulk_transfer)                   \
  X(libusb_alloc_transfer)                  \
  X(libusb_free_transfer)                   \
  X(libusb_submit_transfer)                 \
  X(libusb_cancel_transfer)

#define KOVSIM_HIDAPI_FUNCTIONS(X) \
  X(hid_init)                      \
  X(hid_exit)                      \
  X(hid_enumerate)                 \
  X(hid_free_enumeration)          \
  X(hid_error)                     \
  X(hid_open_path)                 \
  X(hid_close)                     \
  X(hid_write)                     \
  X(hid_read)                      \
  X(hid_read_timeout)
