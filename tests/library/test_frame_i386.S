/* int __cdecl CallUnderTestFrame(int (*fn)(void), TestFrame *frame, int *result) */
#include "tests/common/function_i386.inc"

        FUNCTION CallUnderTestFrame
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    12(%ebp), %edx
        movl    $resume, 8(%edx)
        movl    %esp, 12(%edx)
        movl    %ebp, 16(%edx)
        movl    %ebx, 20(%edx)
        movl    %esi, 24(%edx)
        movl    %edi, 28(%edx)
        movl    %fs:0, %eax
        movl    %eax, 0(%edx)           /* Next */
        movl    %edx, %fs:0             /* the frame is now the head */
        call    *8(%ebp)
        movl    16(%ebp), %ecx
        movl    %eax, (%ecx)
        xorl    %eax, %eax
        jmp     done
resume:
        movl    $1, %eax
done:
        movl    12(%ebp), %edx
        movl    0(%edx), %ecx
        movl    %ecx, %fs:0             /* unregister, whatever the callee left */
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
