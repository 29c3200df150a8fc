// The function tables of the two USB libraries that the user-mode driver binds by name ("setupapi.dll" and
// "winusb.dll"), with the system's own signatures. Tests put a simulated scanner behind them.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

// Record sizes are the build target's: 28, 28 and 6 bytes in a 32-bit process, 32, 32 and 8 in a 64-bit one. The
// system checks them; a 32-bit size in a 64-bit process makes every enumeration fail.
#ifdef _WIN64
static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32 &&
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
#else
static_assert(sizeof(SP_DEVINFO_DATA) == 28 && sizeof(SP_DEVICE_INTERFACE_DATA) == 28 &&
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6);
#endif

struct SetupApiFunctions {
  decltype(&SetupDiGetClassDevsW) GetClassDevsW;
  decltype(&SetupDiEnumDeviceInterfaces) EnumDeviceInterfaces;
  decltype(&SetupDiGetDeviceInterfaceDetailW) GetDeviceInterfaceDetailW;
  decltype(&SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList;
  decltype(&SetupDiEnumDeviceInfo) EnumDeviceInfo;
  decltype(&SetupDiGetDeviceRegistryPropertyW) GetDeviceRegistryPropertyW;
};

struct WinUsbFunctions {
  decltype(&WinUsb_Initialize) Initialize;
  decltype(&WinUsb_Free) Free;
  decltype(&WinUsb_ControlTransfer) ControlTransfer;
  decltype(&WinUsb_ReadPipe) ReadPipe;
  decltype(&WinUsb_WritePipe) WritePipe;
  decltype(&WinUsb_QueryInterfaceSettings) QueryInterfaceSettings;
  decltype(&WinUsb_QueryPipe) QueryPipe;
  decltype(&WinUsb_SetPipePolicy) SetPipePolicy;
  decltype(&WinUsb_GetOverlappedResult) GetOverlappedResult;
  decltype(&WinUsb_AbortPipe) AbortPipe;
  decltype(&WinUsb_ResetPipe) ResetPipe;
  decltype(&WinUsb_SetCurrentAlternateSetting) SetCurrentAlternateSetting;
  decltype(&WinUsb_GetDescriptor) GetDescriptor;
  decltype(&WinUsb_GetAssociatedInterface) GetAssociatedInterface;
};

// Fills `table` from `module` by export name; false at the first of the fourteen that is missing.
bool BindWinUsbFunctions(void* module, WinUsbFunctions& table);

// The bound tables; null until BindSetupApi or Load succeeded.
const SetupApiFunctions* BoundSetupApi();
const WinUsbFunctions* BoundWinUsb();
// Put a table in place of the system library (as if bound) until called again with nullptr. Only while no driver
// holds handles.
void SetSetupApiForTest(const SetupApiFunctions* table);
void SetWinUsbForTest(const WinUsbFunctions* table);
