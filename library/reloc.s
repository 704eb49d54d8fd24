# Nothing in this library needs a fix-up when it loads elsewhere, so the
# linker has no base relocation to write and would leave the image without a
# relocation section, which tools read as a fixed-base image. One block of
# padding entries (type 0, skipped by the loader) keeps the image plainly
# relocatable. RVA 0x1000 is the first page of .text in the linker's layout.
        .section .reloc, "dr"
        .long   0x1000          # page RVA
        .long   12              # block size: header and two entries
        .short  0, 0            # IMAGE_REL_BASED_ABSOLUTE
