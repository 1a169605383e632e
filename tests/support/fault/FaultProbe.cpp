// Makes one call of each kind the fault shim knows, in a fixed order, and prints one line per
// call: "STEP ok", "STEP short N" (bytes written), "STEP EIO"-style errno names, or
// "STEP bad_alloc". FaultShimTest runs it under the shim. It allocates nothing on its own
// beyond the allocation steps, so that the allocation counts it sees are its steps.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The shim must never fail start-up allocations.
const std::unique_ptr<char[]> made_before_main = std::make_unique<char[]>(16);

// A pointer that escapes here cannot have its allocation optimised away.
void* volatile escaped;

void* Keep(void* block) {
    escaped = block;
    return block;
}

const char* ErrorName(int error) {
    switch (error) {
        case ENOSPC:
            return "ENOSPC";
        case EIO:
            return "EIO";
        case EROFS:
            return "EROFS";
        case EXDEV:
            return "EXDEV";
        case ENOMEM:
            return "ENOMEM";
        case EBADF:
            return "EBADF";
        default:
            return "other";
    }
}

void Result(const char* step, long got, size_t wanted) {
    if (got < 0) {
        std::printf("%s %s\n", step, ErrorName(errno));
    } else if (wanted != 0 && static_cast<size_t>(got) != wanted) {
        std::printf("%s short %ld\n", step, got);
    } else {
        std::printf("%s ok\n", step);
    }
}

void Pointer(const char* step, const void* block) {
    std::printf("%s %s\n", step, block != nullptr ? "ok" : ErrorName(errno));
}

using CBlock = std::unique_ptr<void, decltype(&std::free)>;

void NewStep(const char* step, size_t size) {
    try {
        const auto block = std::make_unique<char[]>(size);
        Keep(block.get());
        std::printf("%s ok\n", step);
    } catch (const std::bad_alloc&) {
        std::printf("%s bad_alloc\n", step);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || made_before_main == nullptr) {
        std::fprintf(stderr, "usage: fault_probe WATCHED_DIR OTHER_DIR\n");
        return 2;
    }
    char path[4096];
    char renamed[4096];
    char other[4096];
    std::snprintf(path, sizeof path, "%s/file", argv[1]);
    std::snprintf(renamed, sizeof renamed, "%s/renamed", argv[1]);
    std::snprintf(other, sizeof other, "%s/other", argv[2]);
    static char bytes[100];

    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Result("open", fd, 0);
    Result("write1", write(fd, bytes, sizeof bytes), sizeof bytes);
    Result("write2", write(fd, bytes, sizeof bytes), sizeof bytes);
    Result("pwrite", pwrite(fd, bytes, 10, 0), 10);
    iovec piece{bytes, 40};
    Result("writev", writev(fd, &piece, 1), 40);
    Result("fsync", fsync(fd), 0);
    Result("fdatasync", fdatasync(fd), 0);
    Result("ftruncate", ftruncate(fd, 50), 0);
    close(fd);
    Result("rename", rename(path, renamed), 0);

    // Outside the watched folder: never counted when a folder is watched.
    const int outside = open(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Result("open-other", outside, 0);
    Result("write-other", write(outside, bytes, sizeof bytes), sizeof bytes);
    close(outside);

    std::snprintf(path, sizeof path, "%s/stream", argv[1]);
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(std::fopen(path, "w"),
                                                                    &std::fclose);
    Pointer("fopen", stream.get());

    CBlock block(std::malloc(1000), &std::free);
    Pointer("malloc", Keep(block.get()));
    CBlock grown(std::realloc(block.get(), 2000), &std::free);
    Pointer("realloc", Keep(grown.get()));
    if (grown) {
        static_cast<void>(block.release());  // realloc has moved or freed it
    }
    const CBlock zeroed(std::calloc(10, 100), &std::free);
    Pointer("calloc", Keep(zeroed.get()));
    NewStep("new", 1000);
    const std::unique_ptr<char[]> quiet(new (std::nothrow) char[1000]);
    Pointer("new-nothrow", Keep(quiet.get()));
    NewStep("new-large", 64u << 20);
    return 0;
}
