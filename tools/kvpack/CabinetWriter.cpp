/*
 * Builds a cabinet file with libgcab. Every entry, read from disk or from memory, goes into one
 * MSZIP folder with a DOS-representable date and the archive attribute, and the cabinet is then
 * written to the output path. A TProgressState shared by OnFile and OnProgress turns libgcab's
 * per-file and within-file callbacks into a running count of input bytes for the caller's progress
 * function.
 */
#include "CabinetWriter.h"

#include <libgcab.h>

#include "GLibOwners.h"

#include <memory>

namespace {

// A DOS date cannot hold years before 1980 or after 2107.
int64_t DosRepresentable(int64_t unixTime)
{
  constexpr int64_t First = 315532800;   // 1980-01-01
  constexpr int64_t Last = 4354819199;   // 2107-12-31 23:59:59
  // Out-of-range times are clamped rather than refused, so a time of 0 becomes 315532800.
  return unixTime < First ? First : unixTime > Last ? Last : unixTime;
}

// Done is the total size of the files finished before the current one. CurrentSize is the current
// file's size, which is folded into Done when the next file starts.
struct TProgressState {
  const TCabinetProgress* Progress;
  uint64_t Total;
  uint64_t Done = 0;
  uint64_t CurrentSize = 0;
};

gboolean OnFile(GCabFile* file, gpointer data)
{
  auto* state = static_cast<TProgressState*>(data);
  state->Done += state->CurrentSize;
  state->CurrentSize = gcab_file_get_size(file);
  // `Progress` points at a std::function that may be empty, so it is tested before each call.
  if (*state->Progress) (*state->Progress)(state->Done, state->Total);
  return TRUE;
}

void OnProgress(goffset current, goffset /*total*/, gpointer data)
{
  auto* state = static_cast<TProgressState*>(data);
  // Adds the callback's count for the current file to the sizes of the files already finished.
  if (*state->Progress) (*state->Progress)(state->Done + uint64_t(current), state->Total);
}

}  // namespace

bool WriteCabinet(const std::vector<TCabinetEntry>& entries, const std::string& outputPath,
                  const TCabinetProgress& progress, std::string& error)
{
  TGObject<GCabCabinet> cabinet(gcab_cabinet_new());
  TGObject<GCabFolder> folder(gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  uint64_t total = 0;
  for (const TCabinetEntry& entry : entries) {
    TGObject<GCabFile> file;
    if (!entry.SourcePath.empty()) {
      TGObject<GFile> source(g_file_new_for_path(entry.SourcePath.c_str()));
      file.reset(gcab_file_new_with_file(entry.Name.c_str(), source.get()));
    } else {
      std::unique_ptr<GBytes, TBytesUnref> bytes(g_bytes_new(entry.Bytes.data(), entry.Bytes.size()));
      file.reset(gcab_file_new_with_bytes(entry.Name.c_str(), bytes.get()));
    }
    GError* rawError = nullptr;
    // The file is added without recursing; on failure, the GError's message names the entry.
    if (!gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, &rawError)) {
      std::unique_ptr<GError, TErrorFree> failure(rawError);
      error = entry.Name + ": " + (failure ? failure->message : "cannot be added");
      return false;
    }
    // Set after adding, which takes the date from the file on disk.
    std::unique_ptr<GDateTime, TDateUnref> date(g_date_time_new_from_unix_utc(DosRepresentable(entry.ModTime)));
    gcab_file_set_date_time(file.get(), date.get());
    gcab_file_set_attributes(file.get(), GCAB_FILE_ATTRIBUTE_ARCH);
    // The total sums the entries' declared sizes, not sizes taken from the files.
    total += entry.Size;
  }
  GError* rawError = nullptr;
  if (!gcab_cabinet_add_folder(cabinet.get(), folder.get(), &rawError)) {
    std::unique_ptr<GError, TErrorFree> failure(rawError);
    error = failure ? failure->message : "cannot build the cabinet";
    return false;
  }
  TGObject<GFile> output(g_file_new_for_path(outputPath.c_str()));
  TGObject<GFileOutputStream> stream(
      g_file_replace(output.get(), nullptr, FALSE, G_FILE_CREATE_REPLACE_DESTINATION, nullptr, &rawError));
  if (!stream) {
    std::unique_ptr<GError, TErrorFree> failure(rawError);
    error = outputPath + ": " + (failure ? failure->message : "cannot be written");
    return false;
  }
  TProgressState state{&progress, total};
  // The stream is closed only if writing succeeded, and either failure leaves its GError in
  // rawError.
  const bool written = gcab_cabinet_write(cabinet.get(), G_OUTPUT_STREAM(stream.get()), OnFile, OnProgress, &state,
                                          nullptr, &rawError) &&
                       g_output_stream_close(G_OUTPUT_STREAM(stream.get()), nullptr, &rawError);
  if (!written) {
    std::unique_ptr<GError, TErrorFree> failure(rawError);
    error = failure ? failure->message : "cannot write the cabinet";
    return false;
  }
  // OnFile never folds the last file's size into Done, so completion is reported here.
  if (progress) progress(total, total);
  return true;
}
