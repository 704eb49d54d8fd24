object Test1: TTestForm
  object Button1: TMemo
  end
  object Memo1: TMemo
  end
end
