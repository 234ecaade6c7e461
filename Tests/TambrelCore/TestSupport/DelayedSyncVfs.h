/*
 * Stands between SQLite and its default VFS, so that tests can slow down, hold and count file
 * syncs. SQLite calls the static functions here; they find the object through s_installed, do
 * their counting and pass the call on to the wrapped VFS, or to the wrapped file stored right
 * behind the wrapper's own. Delay, hook and counts are shared by SQLite's threads and the test
 * under one mutex. Create the object before the databases under test are opened and close them
 * before it is destroyed, because their connections keep pointing at it.
 */
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A slow disk for SQLite: a VFS that wraps the default one and becomes the default while the
// object lives. Every file sync waits `syncDelay` first and can be held by a hook; the opens,
// closes and syncs of database files are counted. Only one may be installed at a time.
//
// Threads: the counters and the hook are read on whatever thread SQLite calls from; every member
// may be called from any thread.
namespace tambrel::testing {

class DelayedSyncVfs
{
public:
    struct Counts
    {
        int databaseOpens = 0;  // main database files opened (one per connection)
        int databaseCloses = 0; // and closed
        int syncs = 0;          // syncs of any file, counted once they return
        int syncsWaiting = 0;   // syncs held by the hook or the delay right now
    };

    // Counts only database files whose path ends with `suffix` (every file when empty).
    explicit DelayedSyncVfs(std::chrono::milliseconds syncDelay = {}, std::string suffix = {})
        : m_syncDelay(syncDelay), m_suffix(std::move(suffix))
    {
        // Looked up before this object registers itself: afterwards the default would be this VFS,
        // and forwarding would call itself without end.
        m_inner = sqlite3_vfs_find(nullptr);
        std::memset(&m_vfs, 0, sizeof m_vfs);
        // Version 3 tells SQLite that the entries up to xNextSystemCall are there. Their
        // forwarders call the wrapped VFS without a null test, so the default VFS must have them
        // too.
        m_vfs.iVersion = 3;
        // SQLite allocates this many bytes per open file: our File first, then the wrapped VFS's
        // own structure. With less, the wrapped xOpen would write past the block.
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_inner->szOsFile;
        m_vfs.mxPathname = m_inner->mxPathname;
        m_vfs.zName = "tambrel-delayed-sync";
        m_vfs.xOpen = &open;
        m_vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            return inner()->xDelete(inner(), name, syncDir);
        };
        m_vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return inner()->xAccess(inner(), name, flags, out);
        };
        m_vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return inner()->xFullPathname(inner(), name, size, out);
        };
        m_vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return inner()->xDlOpen(inner(), name); };
        m_vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { inner()->xDlError(inner(), size, out); };
        m_vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
            return inner()->xDlSym(inner(), handle, symbol);
        };
        m_vfs.xDlClose = [](sqlite3_vfs*, void* handle) { inner()->xDlClose(inner(), handle); };
        m_vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
            return inner()->xRandomness(inner(), size, out);
        };
        m_vfs.xSleep = [](sqlite3_vfs*, int micros) { return inner()->xSleep(inner(), micros); };
        m_vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return inner()->xCurrentTime(inner(), out); };
        m_vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
            return inner()->xGetLastError ? inner()->xGetLastError(inner(), size, out) : 0;
        };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
            return inner()->xCurrentTimeInt64(inner(), out);
        };
        m_vfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
            return inner()->xSetSystemCall(inner(), name, call);
        };
        m_vfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) {
            return inner()->xGetSystemCall(inner(), name);
        };
        m_vfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) {
            return inner()->xNextSystemCall(inner(), name);
        };
        // Set before registering, since another thread may open a database the moment the VFS is
        // known, and open() needs this pointer.
        s_installed = this;
        sqlite3_vfs_register(&m_vfs, 1);
    }

    ~DelayedSyncVfs()
    {
        // Unregistering alone would leave the next default to SQLite, so the wrapped VFS is
        // registered again as the default. The pointer is cleared last, when new connections no
        // longer come here.
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_inner, 1);
        s_installed = nullptr;
    }

    DelayedSyncVfs(const DelayedSyncVfs&) = delete;
    DelayedSyncVfs& operator=(const DelayedSyncVfs&) = delete;

    void setSyncDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_syncDelay = delay;
    }
    // Called before each sync of a counted file, after the delay, with the number of that sync
    // (0 for the first); it may block.
    void setSyncHook(std::function<void(int)> hook)
    {
        // A sync already under way keeps its own copy of the earlier hook, so what that hook
        // refers to must live until such syncs are done. An empty function takes the hook away.
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    Counts counts() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    // Waits until the counts satisfy `done`; false after the time-out.
    bool waitUntil(const std::function<bool(const Counts&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        // The condition is tested at once and after each wake-up with the mutex held, so it must
        // work from the counts it is given: calling counts() in it would lock the mutex twice.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(m_counts); });
    }

private:
    // The head of the block SQLite allocates for an open file. The base member must come first, as
    // SQLite's pointer is cast to File, and the members must stay plain data, as no constructor or
    // destructor runs.
    struct File
    {
        sqlite3_file base;
        sqlite3_file* real;
        bool counted;
        bool mainDatabase;
    };

    static DelayedSyncVfs& self() { return *s_installed; }
    static sqlite3_vfs* inner() { return s_installed->m_inner; }
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    bool counts(const char* name) const
    {
        if (m_suffix.empty()) {
            return true;
        }
        const size_t length = name ? std::strlen(name) : 0;
        return length >= m_suffix.size() &&
               std::memcmp(name + length - m_suffix.size(), m_suffix.data(), m_suffix.size()) == 0;
    }

    void update(const std::function<void(Counts&)>& change)
    {
        {
            std::lock_guard lock(m_mutex);
            change(m_counts);
        }
        m_changed.notify_all();
    }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* own = reinterpret_cast<File*>(file);
        own->real = reinterpret_cast<sqlite3_file*>(own + 1);
        own->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        // A journal's name is its database's with "-wal" or "-journal" added: counted with it.
        std::string base = name ? name : "";
        // With the suffix history.db, the name history.db-wal is cut to history.db, so syncs of
        // that journal count too. A name that is nothing but the ending stays as it is.
        for (const char* companion : {"-wal", "-journal", "-shm"}) {
            const size_t length = std::strlen(companion);
            if (base.size() > length && base.compare(base.size() - length, length, companion) == 0) {
                base.resize(base.size() - length);
            }
        }
        own->counted = self().counts(base.c_str());
        // The original pointer goes on, not the shortened copy: SQLite keeps URI parameters behind
        // the name, and the wrapped VFS may use the pointer for as long as the file is open.
        const int rc = inner()->xOpen(inner(), name, own->real, flags, outFlags);
        // SQLite calls xClose even after a failed open if pMethods is set, so this follows the
        // wrapped file: set when it has methods to close it with, null otherwise.
        own->base.pMethods = own->real->pMethods ? &s_methods : nullptr;
        if (rc == SQLITE_OK && own->counted && own->mainDatabase) {
            self().update([](Counts& c) { ++c.databaseOpens; });
        }
        return rc;
    }

    static int close(sqlite3_file* file)
    {
        auto* own = reinterpret_cast<File*>(file);
        const int rc = own->real->pMethods->xClose(own->real);
        if (own->counted && own->mainDatabase) {
            self().update([](Counts& c) { ++c.databaseCloses; });
        }
        return rc;
    }

    // Works in three steps: take a number and the settings under the lock, wait and call the hook
    // without it, then do the real sync and move the count. Files outside the suffix skip the
    // waiting and the counting.
    static int sync(sqlite3_file* file, int flags)
    {
        auto* own = reinterpret_cast<File*>(file);
        if (own->counted) {
            std::chrono::milliseconds delay;
            std::function<void(int)> hook;
            int number = 0;
            {
                std::lock_guard lock(self().m_mutex);
                delay = self().m_syncDelay;
                hook = self().m_hook;
                // With 2 syncs done and 1 waiting, this one is number 3. The number and the
                // increment share one lock, so two threads syncing at once get different numbers.
                number = self().m_counts.syncs + self().m_counts.syncsWaiting;
                ++self().m_counts.syncsWaiting;
            }
            // Wakes a test waiting for syncsWaiting before the delay begins, so it can act while
            // the sync is held. The mutex is free by now, so the hook may call counts() or change
            // the settings.
            self().m_changed.notify_all();
            std::this_thread::sleep_for(delay);
            if (hook) {
                hook(number);
            }
        }
        const int rc = own->real->pMethods->xSync(own->real, flags);
        if (own->counted) {
            // Both counts move in one locked step, whatever xSync returned, so their sum stays the
            // same and the next sync's number is not used twice.
            self().update([](Counts& c) {
                --c.syncsWaiting;
                ++c.syncs;
            });
        }
        return rc;
    }

    // SQLite reads these by position, so they must keep the order of sqlite3_io_methods.
    static inline const sqlite3_io_methods s_methods = {
        3,
        &close,
        [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
        },
        [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
        },
        [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
        &sync,
        [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
        [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); },
        [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); },
        [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); },
        [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            return real(f)->pMethods->xFetch(real(f), offset, amount, out);
        },
        [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
            return real(f)->pMethods->xUnfetch(real(f), offset, page);
        },
    };

    static inline DelayedSyncVfs* s_installed = nullptr;

    sqlite3_vfs m_vfs;
    sqlite3_vfs* m_inner = nullptr;
    // Guards m_syncDelay, m_hook and m_counts. m_inner and m_suffix stay as the constructor set
    // them and are read without it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_syncDelay;
    const std::string m_suffix;
    std::function<void(int)> m_hook;
    Counts m_counts;
};

} // namespace tambrel::testing
