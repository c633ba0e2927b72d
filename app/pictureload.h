#pragma once
// A picture read on a thread of its own, so the window goes on painting and
// answering keys meanwhile. What the reader reports of its rows, and the end of
// the load, reach the receiver's thread through its event queue.
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/graphics.h"

class TPictureLoad {
public:
  // Starts reading FileName at once. OnRows(RowsDone, Rows) and then OnDone()
  // run on Receiver's thread, never after this object has gone; OnRows comes
  // with the latest count, one call queued at a time. Receiver must outlive
  // this object.
  TPictureLoad(const std::string& FileName, QObject* Receiver, std::function<void(int RowsDone, int Rows)> OnRows,
               std::function<void()> OnDone);
  // Waits for the reader, which cannot be interrupted.
  ~TPictureLoad();
  TPictureLoad(const TPictureLoad&) = delete;
  TPictureLoad& operator=(const TPictureLoad&) = delete;

  // True once the reader has returned.
  bool Done() const;
  // Once Done: the picture, or what the load raised, raised again here.
  std::unique_ptr<TGraphic> TakeResult();

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};
