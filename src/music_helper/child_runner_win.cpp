/*
 * Runs a child process in a job object and collects its two output streams on reader threads. The
 * child is created suspended, put into the job, and resumed only then, so nothing it starts can
 * escape the job. The calling thread then polls for exit, time limit and cancel, while the readers
 * keep the pipes drained so that a full pipe cannot block the child. At the end the whole job is
 * killed first, which closes the remaining write ends and lets the readers finish, and only then
 * are their buffers read.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <memory>

#include "base/command_line.hpp"
#include "base/handle_list_win.hpp"
#include "music_helper/child_runner.hpp"
#include "music_helper/music_jobs.hpp"

namespace vantro {
namespace {

class Handle {
 public:
  Handle() = default;
  // CreateFileW and CreateToolhelp32Snapshot report failure as INVALID_HANDLE_VALUE, the other
  // calls used here as null. Folding both into null lets one bool test cover them.
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }
  // Gives out the raw slot without closing what it holds, so use it only on an empty Handle.
  HANDLE* out() { return &handle_; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe reader owns its buffer and its read end, so that a reader left
// running after the run has returned touches nothing of the run's.
struct PipeReader {
  HANDLE pipe = nullptr;
  // With a cap, reading stops once that many bytes are held.
  size_t cap = 0;  // 0: read to the end
  std::string bytes;
  ~PipeReader() {
    if (pipe != nullptr) CloseHandle(pipe);
  }
};

DWORD WINAPI read_pipe(void* parameter) {
  auto* holder = static_cast<std::shared_ptr<PipeReader>*>(parameter);
  // The thread takes its own reference and frees the heap holder, so the reader outlives the
  // caller's reference if need be.
  std::shared_ptr<PipeReader> reader = std::move(*holder);
  delete holder;
  char buffer[16384];
  while (reader->cap == 0 || reader->bytes.size() < reader->cap) {
    DWORD want = sizeof buffer;
    // Asks for no more than the room left: with a cap of 65536 and 60000 bytes held, it wants
    // 5536.
    if (reader->cap != 0) want = static_cast<DWORD>(std::min<size_t>(want, reader->cap - reader->bytes.size()));
    DWORD got = 0;
    // ReadFile fails with a broken pipe once the last write end is closed; that is the normal end
    // of the stream.
    if (!ReadFile(reader->pipe, buffer, want, &got, nullptr) || got == 0) break;
    reader->bytes.append(buffer, got);
  }
  CloseHandle(reader->pipe);
  // Cleared so that the destructor does not close the handle a second time.
  reader->pipe = nullptr;
  return 0;
}

// Starts a reader thread; none when it cannot start.
Handle start_reader(const std::shared_ptr<PipeReader>& reader) {
  auto* holder = new std::shared_ptr<PipeReader>(reader);
  HANDLE thread = CreateThread(nullptr, 64 * 1024, read_pipe, holder, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // No thread took the holder over, so it is still ours to free.
  if (thread == nullptr) delete holder;
  return Handle(thread);
}

OsError job_setup_error() { return OsError::make(ErrorKind::other, "the Windows job could not be set up"); }

void kill_job_processes(HANDLE job) {
  // Termination is asynchronous, so the loop waits for the active count to reach zero, for 100
  // naps of 50 ms or about 5 seconds at most.
  TerminateJobObject(job, 1);
  for (int i = 0; i < 100; ++i) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
      return;
    if (info.ActiveProcesses == 0) return;
    Sleep(50);
  }
}

// Resumes every thread of the suspended child; false when none resumed.
bool resume_child(DWORD pid) {
  // The snapshot covers the threads of the whole system whatever process id is passed, hence the
  // owner check in the loop.
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  if (!Thread32First(snapshot.get(), &entry)) return false;
  bool resumed = false;
  do {
    if (entry.th32OwnerProcessID != pid) continue;
    Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    // ResumeThread returns the previous suspend count, and -1 on failure.
    if (thread && ResumeThread(thread.get()) != static_cast<DWORD>(-1)) resumed = true;
  } while (Thread32Next(snapshot.get(), &entry));
  return resumed;
}

// A pipe whose write end alone may reach a child.
bool make_pipe(Handle& read_end, Handle& write_end) {
  // Null attributes make both ends non-inheritable; the write end alone is then marked
  // inheritable.
  if (!CreatePipe(read_end.out(), write_end.out(), nullptr, 0)) return false;
  return SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

OsResult<ChildOutput> run_in_job(const ChildCommand& command, std::chrono::milliseconds limit) {
  if (current_job_cancelled()) return interrupted_error();

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr));
  if (!null_input) return OsError::last();
  Handle out_read, out_write, err_read, err_write;
  // The handle list below names these write ends, and a listed handle must also be inheritable.
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return OsError::last();

  // Runs overlap: a child must get only its own three handles, or it keeps
  // the pipes of runs started beside it open and their readers wait for it.
  std::vector<HANDLE> handles{null_input.get(), out_write.get(), err_write.get()};
  AttributeList attributes;
  if (!attributes.init(handles)) return OsError::last();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes.get();

  // CreateProcessW may write into the command line, so it needs a mutable buffer.
  std::wstring line = windows_command_line(command.program.native(), command.arguments);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info))
    return OsError::last();
  Handle process(info.hProcess), main_thread(info.hThread);
  // Only the child may hold the write ends now, or the readers never end.
  null_input.reset();
  out_write.reset();
  err_write.reset();

  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job.get(), process.get())) {
    // The child may not be in the job yet, so it is ended through its own handle. It is still
    // suspended and has run nothing.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return job_setup_error();
  }

  auto abort = [&]() -> OsError {
    kill_job_processes(job.get());
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return interrupted_error();
  };
  // Catches a cancel that came during the setup, before the child runs its first instruction.
  if (current_job_cancelled()) return abort();
  if (!resume_child(info.dwProcessId)) return abort();

  auto out_reader = std::make_shared<PipeReader>();
  // The reader now owns the read end and closes it.
  out_reader->pipe = out_read.release();
  auto err_reader = std::make_shared<PipeReader>();
  err_reader->pipe = err_read.release();
  err_reader->cap = CHILD_STDERR_KEPT;
  Handle out_thread = start_reader(out_reader);
  Handle err_thread = start_reader(err_reader);
  if (!out_thread || !err_thread) {
    // Closing the job on the way out ends the child.
    return OsError::make(ErrorKind::other, "a pipe reader thread could not be started");
  }

  const auto started = std::chrono::steady_clock::now();
  bool success = false, stopped = false, cancelled = false;
  while (true) {
    // Exit is tested before the limit and the cancel, so a child that has already ended is
    // reported by its exit code.
    DWORD state = WaitForSingleObject(process.get(), 0);
    if (state == WAIT_FAILED) return OsError::last();  // the job's close ends its processes
    if (state == WAIT_OBJECT_0) {
      DWORD code = 1;
      if (!GetExitCodeProcess(process.get(), &code)) return OsError::last();
      success = code == 0;
      break;
    }
    bool over_time = std::chrono::steady_clock::now() - started > limit;
    if (over_time || current_job_cancelled()) {
      // Decides what the caller gets: a cancel yields the interrupted error, a mere timeout the
      // partial output. If both hold, the cancel wins.
      cancelled = current_job_cancelled();
      kill_job_processes(job.get());
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      stopped = true;
      success = false;
      break;
    }
    // The 50 ms poll, cut short when the child ends.
    WaitForSingleObject(process.get(), 50);
  }
  // Whatever the child started ends with the run.
  kill_job_processes(job.get());
  // A surviving grandchild could hold a write end and block these waits, so the job is killed
  // first. The buffers belong to the readers until their threads end.
  WaitForSingleObject(out_thread.get(), INFINITE);
  WaitForSingleObject(err_thread.get(), INFINITE);
  if (stopped && cancelled) return interrupted_error();
  return ChildOutput{decode_child_bytes(out_reader->bytes), success, decode_child_bytes(err_reader->bytes)};
}

}  // namespace vantro
