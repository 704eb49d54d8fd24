object Test1: TTestForm
  object Button1: TButtn
  end
  object Memo1: TMemo
  end
end
