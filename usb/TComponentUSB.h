// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device-change watcher: tells its owner when a unit of the device-interface
// class arrives or leaves.
#include <QObject>
#include <QPointer>
#include <deque>
#include <exception>
#include <functional>
#include <vector>

#include "usb/UsbBackend.h"

namespace velmora {

class TComponentUSB;

// Receives the backend's notices on whatever thread they come from and hands
// each one to the UI thread, where it goes to the watchers registered at that
// moment. Lives as long as the window, unlike the watchers it serves.
class NoticeHub : public QObject {
  Q_OBJECT
 public:
  NoticeHub(UsbBackend& backend, QObject* parent = nullptr);
  ~NoticeHub() override;
  bool registerWatcher(TComponentUSB* watcher);
  void unregisterWatcher(TComponentUSB* watcher);

  // Where an error raised while a notice is handled goes (the application's
  // error display).
  std::function<void(const std::exception&)> showException;

  // While held, notices wait, in order, and go out once released and back in
  // the event loop: the window holds them while an operation waits for a
  // unit, so that the device table does not change under a running exchange.
  void hold(bool held);
  bool held() const { return held_; }

 private:
  void receive(const DeviceNotice& notice);
  void dispatch(const DeviceNotice& notice);
  void handOnWaiting();
  UsbBackend& backend_;
  std::vector<QPointer<TComponentUSB>> watchers_;
  bool held_ = false;
  bool handOnQueued_ = false;
  std::deque<DeviceNotice> waiting_;
};

// The message a watcher's window procedure receives.
struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  const DeviceNotice* LParam = nullptr;
  intptr_t Result = 0;
};

constexpr uint32_t WM_DEVICECHANGE = 0x0219;

class TComponentUSB : public QObject {
  Q_OBJECT
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;

  TComponentUSB(QObject* AOwner, NoticeHub& hub);
  ~TComponentUSB() override;

  TNotifyEvent OnUSBArrival2020;
  TNotifyEvent OnUSBRemove2020;

  bool RegisterUSBNotification();
  void WndProc(TMessage& Msg);
  virtual void WMDeviceChange(TMessage& Msg);

 private:
  NoticeHub& hub_;
};

}  // namespace velmora
