// The page's saved files (included in tanks.js before the program). The game keeps its files
// in /data/tanks (XDG_DATA_HOME=/data), an in-memory folder with the browser's IndexedDB behind
// it (Emscripten's IDBFS): before main runs, the folder is read back from IndexedDB; after every
// save the program calls Module.tanksStorage.save(path). That writes the file (or its removal)
// to IndexedDB at once, in a transaction begun in the same task, so it commits even when the
// page is reloaded or closed right after; then a copy of the whole folder follows for whatever
// else changed beside it (one copy at a time; a save during a copy starts one more after it).
// Module.tanksStorage.settled() resolves once every save asked for so far is in IndexedDB.
(function () {
  var folder = '/data';
  var storage = {
    ready: false,    // the folder has been read back (or IndexedDB is unavailable)
    busy: false,     // a copy is running
    again: false,    // a save was asked for while it ran
    saves: 0,        // copies finished
    error: null,     // the last copy's error, if any
    save: function (path) {
      if (!storage.ready) return;
      if (path) writeNow(path);
      if (storage.busy) {
        storage.again = true;
        return;
      }
      storage.busy = true;
      FS.syncfs(false, function (err) {
        storage.busy = false;
        if (err) {
          storage.error = String(err);
          console.warn('tanks: saving to IndexedDB failed: ' + err);
        } else {
          storage.saves++;
        }
        if (storage.again) {
          storage.again = false;
          storage.save();
        }
      });
    },
    settled: function () {
      return new Promise(function (resolve) {
        (function poll() {
          if (storage.ready && !storage.busy && !storage.again) resolve(storage.saves);
          else setTimeout(poll, 10);
        })();
      });
    },
  };
  Module.tanksStorage = storage;

  function writeNow(path) {
    var db = IDBFS.dbs[folder];  // opened when the folder was read back
    if (!db) return;
    try {
      var transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readwrite');
      var store = transaction.objectStore(IDBFS.DB_STORE_NAME);
      IDBFS.loadLocalEntry(path, function (err, entry) {
        if (err) store.delete(path);  // the file is gone
        else store.put(entry, path);
      });
      transaction.onerror = function () {
        storage.error = String(transaction.error);
      };
      if (transaction.commit) transaction.commit();
    } catch (e) {
      storage.error = String(e);  // the folder copy that follows tries again
    }
  }

  function mount() {
    ENV.XDG_DATA_HOME = folder;
    FS.mkdir(folder);
    FS.mount(IDBFS, {}, folder);
    addRunDependency('tanks-storage');
    FS.syncfs(true, function (err) {
      // Without IndexedDB (some private windows) the game still plays; nothing is kept.
      if (err) console.warn('tanks: the saved files could not be read from IndexedDB: ' + err);
      storage.ready = true;
      removeRunDependency('tanks-storage');
    });
  }
  if (typeof Module.preRun == 'function') Module.preRun = [Module.preRun];
  Module.preRun = Module.preRun || [];
  Module.preRun.push(mount);
  // A tab closed mid-game: whatever is not yet copied goes now.
  window.addEventListener('pagehide', function () { storage.save(); });
})();
